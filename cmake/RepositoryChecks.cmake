# The project's own checks, made once on the default build: formatting,
# clang-tidy, the manual pages, installing, and the Debian package.
find_program(CLANG_FORMAT_PATH clang-format REQUIRED)
find_program(CLANG_TIDY_PATH clang-tidy REQUIRED)
find_program(GROFF_PATH groff REQUIRED)
find_program(DPKG_DEB_PATH dpkg-deb REQUIRED)

file(GLOB_RECURSE checked_sources RELATIVE ${PROJECT_SOURCE_DIR} CONFIGURE_DEPENDS
     ${PROJECT_SOURCE_DIR}/glwindow/*.cpp ${PROJECT_SOURCE_DIR}/transparent/*.cpp ${PROJECT_SOURCE_DIR}/harness/*.cpp
     ${PROJECT_SOURCE_DIR}/tests/*.cpp ${PROJECT_SOURCE_DIR}/bench/*.cpp)
file(GLOB_RECURSE checked_headers RELATIVE ${PROJECT_SOURCE_DIR} CONFIGURE_DEPENDS
     ${PROJECT_SOURCE_DIR}/glwindow/*.h ${PROJECT_SOURCE_DIR}/harness/*.h ${PROJECT_SOURCE_DIR}/tests/*.h
     ${PROJECT_SOURCE_DIR}/bench/*.h)

add_test(NAME Format
         COMMAND ${CLANG_FORMAT_PATH} --dry-run --Werror ${checked_sources} ${checked_headers}
         WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
foreach(source ${checked_sources})
  add_test(NAME Tidy/${source}
           COMMAND ${CLANG_TIDY_PATH} -p ${PROJECT_BINARY_DIR} --quiet ${source}
           WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
  # clang-tidy 14 goes on with its defaults, and exits with 0, when it
  # cannot read .clang-tidy.
  set_tests_properties(Tidy/${source} PROPERTIES FAIL_REGULAR_EXPRESSION "Error parsing")
endforeach()

foreach(page glwindow transparent)
  add_test(NAME ManualPage/${page} COMMAND ${GROFF_PATH} -man -ww -z ${PROJECT_SOURCE_DIR}/man/${page}.1)
  # groff warns on standard error and still exits with 0.
  set_tests_properties(ManualPage/${page} PROPERTIES FAIL_REGULAR_EXPRESSION ".")
endforeach()

add_test(NAME Install
         COMMAND ${CMAKE_COMMAND} -DBUILD=${PROJECT_BINARY_DIR} -DPREFIX=${PROJECT_BINARY_DIR}/install-check
                 -P ${CMAKE_CURRENT_LIST_DIR}/install_check.cmake)

add_test(NAME Package
         COMMAND ${CMAKE_CPACK_COMMAND} -G DEB -B ${PROJECT_BINARY_DIR}/package
                 --config ${PROJECT_BINARY_DIR}/CPackConfig.cmake)
set_tests_properties(Package PROPERTIES FIXTURES_SETUP package)
add_executable(package_test ${PROJECT_SOURCE_DIR}/tests/package_test.cpp)
target_link_libraries(package_test PRIVATE test_support GTest::gtest_main)
gtest_discover_tests(package_test PROPERTIES FIXTURES_REQUIRED package)
