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

# The Debian package of debian/, built from a copy of the sources in the
# build tree; lintian with the release's default profile, the hardening of
# its binaries, what it holds and depends on, and the installed-package tests
# of debian/tests, run against the package unpacked into a scratch folder.
find_program(DPKG_PATH dpkg REQUIRED)
find_program(DPKG_PARSECHANGELOG_PATH dpkg-parsechangelog REQUIRED)
find_program(DPKG_QUERY_PATH dpkg-query REQUIRED)
find_program(LINTIAN_PATH lintian REQUIRED)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/debian/changelog)
execute_process(COMMAND ${DPKG_PARSECHANGELOG_PATH} -l ${PROJECT_SOURCE_DIR}/debian/changelog -S Version
                OUTPUT_VARIABLE debian_version OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE version_result)
execute_process(COMMAND ${DPKG_PATH} --print-architecture
                OUTPUT_VARIABLE debian_architecture OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE architecture_result)
if(version_result OR architecture_result)
  message(FATAL_ERROR "cannot read the package's version or the build architecture")
endif()
set(debian_dir ${PROJECT_BINARY_DIR}/debian-package)
set(debian_files ${debian_dir}/glwindow-transparent_${debian_version}_${debian_architecture})
set(DEBIAN_PACKAGE_FILE ${debian_files}.deb CACHE INTERNAL "the Debian package the suite builds")
set(DEBIAN_DBGSYM_FILE ${debian_dir}/glwindow-transparent-dbgsym_${debian_version}_${debian_architecture}.deb
    CACHE INTERNAL "its debug symbols")

add_test(NAME DebianPackage
         COMMAND ${CMAKE_CURRENT_LIST_DIR}/build_debian_package.sh ${PROJECT_SOURCE_DIR} ${debian_dir})
set_tests_properties(DebianPackage PROPERTIES FIXTURES_SETUP debian_package TIMEOUT 900)
add_test(NAME DebianPackage/Lintian
         COMMAND ${LINTIAN_PATH} --fail-on error,warning ${debian_files}.deb ${debian_files}.changes)
set_tests_properties(DebianPackage/Lintian PROPERTIES FIXTURES_REQUIRED debian_package TIMEOUT 900)
# The package's binaries take the check of the build's (HardenedBinaries).
add_test(NAME DebianPackage/HardenedBinaries
         COMMAND ${CMAKE_COMMAND} -DPROPERTY=others -DHARDENING_CHECK=${HARDENING_CHECK} -DREADELF=${READELF_PATH}
                 -DPROBE=$<TARGET_FILE:hardening_probe> -DPACKAGE=${debian_files}.deb -DDPKG_DEB=${DPKG_DEB_PATH}
                 -DSCRATCH=${debian_dir}/hardening-check "-DBINARIES=usr/bin/glwindow;usr/bin/transparent"
                 -P ${PROJECT_SOURCE_DIR}/tests/hardening_check.cmake)
set_tests_properties(DebianPackage/HardenedBinaries PROPERTIES FIXTURES_REQUIRED debian_package)

add_executable(package_test ${PROJECT_SOURCE_DIR}/tests/package_test.cpp)
target_link_libraries(package_test PRIVATE test_support GTest::gtest_main)
gtest_discover_tests(package_test PROPERTIES FIXTURES_REQUIRED debian_package TIMEOUT 900)  # a safety net
