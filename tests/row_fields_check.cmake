# Every field of a desktop's row (DesktopDescription) and of its Quirks, as
# HEADER declares them, has its line in DOC: "- `FIELD`:" for a row's field,
# "  - `FIELD`:" for a quirk's, in the page's section "## Desktops".
# cmake -DHEADER=harness/desktop_table.h -DDOC=docs/architecture.md -P row_fields_check.cmake
file(READ ${HEADER} header)
file(READ ${DOC} doc)

# The page's section on desktops, to the next heading of its level.
# Without it, every field lacks its line.
set(section "")
string(FIND "${doc}" "\n## Desktops\n" start)
if(NOT start EQUAL -1)
  string(SUBSTRING "${doc}" ${start} -1 section)
  string(SUBSTRING "${section}" 1 -1 rest)
  string(FIND "${rest}" "\n## " end)
  if(NOT end EQUAL -1)
    string(SUBSTRING "${rest}" 0 ${end} section)
    set(section "\n${section}")
  endif()
endif()

# The names of a struct's data members: the lines of its body, indented
# once, that declare one (a type, a name, then an initialiser or ";"),
# leaving out comments and member functions.
function(fields_of struct out)
  string(REGEX MATCH "\nstruct ${struct} {\n(.*)" body "${header}")
  if(NOT body)
    message(FATAL_ERROR "${HEADER} declares no struct ${struct}")
  endif()
  string(FIND "${body}" "\n};" close)
  string(SUBSTRING "${body}" 0 ${close} body)
  string(REPLACE ";" "<semicolon>" body "${body}")
  string(REPLACE "\n" ";" lines "${body}")
  set(names)
  foreach(line IN LISTS lines)
    string(REPLACE "<semicolon>" ";" line "${line}")
    if(line MATCHES "^    [^ /(][^/(={]* ([a-z_][a-z0-9_]*)( = [^;]*|{[^;]*})?;")
      list(APPEND names ${CMAKE_MATCH_1})
    endif()
  endforeach()
  list(LENGTH names count)
  if(count EQUAL 0)
    message(FATAL_ERROR "found no fields in ${HEADER}'s struct ${struct}")
  endif()
  set(${out} ${names} PARENT_SCOPE)
endfunction()

fields_of(DesktopDescription row_fields)
fields_of(Quirks quirk_fields)
set(missing)
foreach(field IN LISTS row_fields)
  string(FIND "${section}" "\n- `${field}`:" at)
  if(at EQUAL -1)
    list(APPEND missing "DesktopDescription::${field}")
  endif()
endforeach()
foreach(field IN LISTS quirk_fields)
  string(FIND "${section}" "\n  - `${field}`:" at)
  if(at EQUAL -1)
    list(APPEND missing "Quirks::${field}")
  endif()
endforeach()
if(missing)
  # On a line of its own, unfolded: CMake folds an error's text at its own
  # width, and where it folds depends on the length of the path.
  list(JOIN missing ", " missing)
  message(NOTICE "these fields have no line in ${DOC}'s section \"## Desktops\": ${missing}")
  message(FATAL_ERROR "fields without their line (listed above)")
endif()
list(JOIN row_fields " " row_fields)
list(JOIN quirk_fields " " quirk_fields)
message(STATUS "every field has its line: ${row_fields}; quirks: ${quirk_fields}")
