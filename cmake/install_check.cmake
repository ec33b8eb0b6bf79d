# Installs the build into a scratch prefix with the command that the
# documents give, and checks that the programs and their manual pages land
# where users look for them:
#   cmake -DSOURCE=... -DBUILD=... -DPREFIX=... -P install_check.cmake
# The README and docs/packaging.md give "cmake --install DIR --prefix
# ~/.local" for the build folders of presets: each DIR must be one of
# CMakePresets.json's build folders, and this build is installed with its
# own line (DIR its folder), or, in a folder that no line names, with the
# same command for its folder; PREFIX stands for ~/.local.
cmake_policy(VERSION 3.18)  # if(IN_LIST), in a script
foreach(variable SOURCE BUILD PREFIX)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "install_check: ${variable} is not set")
  endif()
endforeach()

# The presets' build folders, relative to the sources.
file(READ "${SOURCE}/CMakePresets.json" presets)
string(JSON count LENGTH "${presets}" configurePresets)
math(EXPR last "${count} - 1")
set(preset_folders "")
foreach(index RANGE ${last})
  string(JSON folder ERROR_VARIABLE no_folder GET "${presets}" configurePresets ${index} binaryDir)
  if(NOT no_folder)
    string(REPLACE "\${sourceDir}/" "" folder "${folder}")
    list(APPEND preset_folders "${folder}")
  endif()
endforeach()

# The documented commands.
set(documented "")
foreach(document README.md docs/packaging.md)
  file(STRINGS "${SOURCE}/${document}" lines REGEX "^    cmake --install ")
  if(lines STREQUAL "")
    message(FATAL_ERROR "${document} gives no cmake --install command")
  endif()
  foreach(line IN LISTS lines)
    string(REGEX REPLACE " *#.*" "" command "${line}")
    string(STRIP "${command}" command)
    if(NOT command MATCHES "^cmake --install ([^ ]+) --prefix ~/\\.local$")
      message(FATAL_ERROR "${document}: not of the form cmake --install DIR --prefix ~/.local: ${command}")
    endif()
    if(NOT CMAKE_MATCH_1 IN_LIST preset_folders)
      message(FATAL_ERROR "${document}: ${CMAKE_MATCH_1} is no preset's build folder (${preset_folders}): ${command}")
    endif()
    list(APPEND documented "${command}")
  endforeach()
endforeach()

file(RELATIVE_PATH folder "${SOURCE}" "${BUILD}")
set(command "")
foreach(line IN LISTS documented)
  if(line MATCHES "^cmake --install ${folder} ")
    set(command "${line}")
  endif()
endforeach()
if(command STREQUAL "")
  list(GET documented 0 command)
  string(REGEX REPLACE "^cmake --install [^ ]+ " "cmake --install ${folder} " command "${command}")
endif()
# Split before PREFIX goes in, which may hold a space.
string(REGEX REPLACE "^cmake " "" arguments "${command}")
separate_arguments(arguments UNIX_COMMAND "${arguments}")
list(TRANSFORM arguments REPLACE "^~/\\.local$" "${PREFIX}")
string(REPLACE "~/.local" "${PREFIX}" command "${command}")

file(REMOVE_RECURSE "${PREFIX}")
message(STATUS "in ${SOURCE}: ${command}")
execute_process(COMMAND "${CMAKE_COMMAND}" ${arguments} WORKING_DIRECTORY "${SOURCE}"
                RESULT_VARIABLE result OUTPUT_QUIET)
if(result)
  message(FATAL_ERROR "${command} failed: ${result}")
endif()
foreach(page glwindow transparent)
  foreach(file bin/${page} share/man/man1/${page}.1)
    if(NOT EXISTS "${PREFIX}/${file}")
      message(FATAL_ERROR "${file} is not installed under ${PREFIX}")
    endif()
  endforeach()
  # The build's page: the sources' with the build's version.
  file(SHA256 "${BUILD}/man/${page}.1" written)
  file(SHA256 "${PREFIX}/share/man/man1/${page}.1" installed)
  if(NOT written STREQUAL installed)
    message(FATAL_ERROR "share/man/man1/${page}.1 is not the build's man/${page}.1")
  endif()
  # The installed program runs: with no display named, it says so.
  execute_process(COMMAND "${CMAKE_COMMAND}" -E env --unset=DISPLAY "${PREFIX}/bin/${page}"
                  ERROR_VARIABLE said RESULT_VARIABLE result)
  if(NOT said STREQUAL "${page}: cannot open display: DISPLAY is not set\n")
    message(FATAL_ERROR "the installed ${page} does not run as it should: status ${result}, standard error: ${said}")
  endif()
endforeach()
