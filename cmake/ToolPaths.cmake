# Where the programs and files are that the harness, the tests and the
# benchmark run or read: one header, generated/tool_paths.h, with each as
# tools::NAME. Each build file names what it needs, where it needs it: with
# find_tool(), which finds a program, or tool_path(), for a file, a library
# or a target's output; write_tool_paths(), once every folder has, writes
# the header. A tool that is not found has an empty path.

# find_tool(NAME PROGRAM... [REQUIRED] [FOR_TESTS] [FILE] [PATHS DIR...]):
# the program, as NAME_PATH in upper case for the build files too; FILE
# finds a file instead, PATHS looks in those folders alone. FOR_TESTS marks
# a tool that the tests need, though the harness does without it: the
# tests' build requires every tool so marked (tools_for_tests()).
function(find_tool name)
  cmake_parse_arguments(PARSE_ARGV 1 tool "REQUIRED;FOR_TESTS;FILE" "" "PATHS")
  string(TOUPPER "${name}_PATH" variable)
  set(where "")
  if(tool_PATHS)
    set(where PATHS ${tool_PATHS} NO_DEFAULT_PATH)
  endif()
  if(tool_FILE)
    find_file(${variable} NAMES ${tool_UNPARSED_ARGUMENTS} ${where})
  else()
    find_program(${variable} NAMES ${tool_UNPARSED_ARGUMENTS} ${where})
  endif()
  if(tool_REQUIRED AND NOT ${variable})
    message(FATAL_ERROR "${tool_UNPARSED_ARGUMENTS} not found")
  endif()
  if(tool_FOR_TESTS)
    set_property(GLOBAL APPEND PROPERTY TOOLS_FOR_TESTS "${name}")
  endif()
  tool_path(${name} "${${variable}}")
endfunction()

# tools_for_tests(VARIABLE): the names of the tools marked FOR_TESTS.
function(tools_for_tests variable)
  get_property(names GLOBAL PROPERTY TOOLS_FOR_TESTS)
  set(${variable} ${names} PARENT_SCOPE)
endfunction()

# tool_path(NAME VALUE); a name given again takes the later value.
function(tool_path name value)
  if(value MATCHES "-NOTFOUND$")
    set(value "")
  endif()
  get_property(names GLOBAL PROPERTY TOOL_PATH_NAMES)
  if(NOT name IN_LIST names)
    set_property(GLOBAL APPEND PROPERTY TOOL_PATH_NAMES ${name})
  endif()
  set_property(GLOBAL PROPERTY TOOL_PATH_${name} "${value}")
endfunction()

function(write_tool_paths)
  get_property(names GLOBAL PROPERTY TOOL_PATH_NAMES)
  set(header "// Where the programs and files are that the harness, the tests and the\n")
  string(APPEND header "// benchmark use, as the build found them (cmake/ToolPaths.cmake). An empty\n")
  string(APPEND header "// path is an optional tool that is not installed.\n#pragma once\n\nnamespace tools {\n\n")
  foreach(name IN LISTS names)
    get_property(value GLOBAL PROPERTY TOOL_PATH_${name})
    # A raw literal: a path is taken as it is, quotes and backslashes too.
    string(APPEND header "inline constexpr char ${name}[] = R\"path(${value})path\";\n")
  endforeach()
  string(APPEND header "\n}  // namespace tools\n")
  file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/generated/tool_paths.h CONTENT "${header}")
endfunction()
