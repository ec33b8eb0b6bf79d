# Every line that a program's source can write on standard error is listed in
# the DIAGNOSTICS section of its manual page, as a line of its own:
#   cmake -DSOURCE=main.cpp -DPAGE=glwindow.1 -DGROFF=groff -P diagnostics_check.cmake
# A message is written with fprintf(stderr, ...) and one string literal, or
# several side by side, ending in its one newline; each %s in it stands for
# a word of the page's own, in small letters and hyphens (the display's
# "name", a "host"); the report writes it "name". Any other way of
# writing on standard error fails the check, since it cannot read it.
foreach(variable SOURCE PAGE GROFF)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "diagnostics_check: ${variable} is not set")
  endif()
endforeach()

file(READ ${SOURCE} source)
# CMake's lists split at semicolons, which a message may hold.
string(ASCII 1 semicolon)
string(REPLACE ";" "${semicolon}" source "${source}")
# A string literal, and a call that writes literals on standard error.
set(literal "\"([^\"\\\\]|\\\\.)*\"")
set(space "[ \t\r\n]*")
string(REGEX MATCHALL "fprintf\\(${space}stderr,${space}(${literal}${space})+" calls "${source}")
string(REGEX MATCHALL "stderr|std::cerr|std::clog|perror|fputs|fputc|putc|fwrite|write\\(2" writers "${source}")
list(LENGTH calls call_count)
list(LENGTH writers writer_count)
if(NOT call_count EQUAL writer_count)
  message(FATAL_ERROR "${SOURCE} writes on standard error ${writer_count} times, of which ${call_count} with "
                      "fprintf(stderr, \"...\"); this check reads only those")
endif()

# The section as a reader sees it: on lines long enough that no message
# wraps, without hyphenation, each line without its indent.
execute_process(COMMAND ${GROFF} -man -Tascii -P-cbu -rLL=300n -rHY=0 ${PAGE}
                OUTPUT_VARIABLE page ERROR_VARIABLE page_errors RESULT_VARIABLE page_result)
if(page_result OR NOT page_errors STREQUAL "")
  message(FATAL_ERROR "groff cannot render ${PAGE}: ${page_errors}")
endif()
string(REGEX MATCH "\nDIAGNOSTICS\n(([ \t][^\n]*)?\n)*" section "${page}")
if(section STREQUAL "")
  message(FATAL_ERROR "${PAGE} has no DIAGNOSTICS section")
endif()
string(REGEX REPLACE "\n[ \t]+" "\n" section "${section}")

set(unlisted "")
foreach(call IN LISTS calls)
  # The literals joined, without their quotes, their escapes read.
  string(REGEX MATCHALL "${literal}" pieces "${call}")
  set(message "")
  foreach(piece IN LISTS pieces)
    string(REGEX REPLACE "^\"(.*)\"$" "\\1" piece "${piece}")
    string(APPEND message "${piece}")
  endforeach()
  if(NOT message MATCHES "\\\\n$")
    message(FATAL_ERROR "${SOURCE}: a message that does not end its line: ${message}")
  endif()
  string(REGEX REPLACE "\\\\n$" "" message "${message}")
  string(REPLACE "\\\"" "\"" message "${message}")
  string(ASCII 2 conversion)
  string(REPLACE "%s" "${conversion}" message "${message}")
  string(REPLACE "${semicolon}" ";" message "${message}")
  if(message MATCHES "\\\\|%")
    message(FATAL_ERROR "${SOURCE}: a message with an escape or conversion this check cannot read: ${message}")
  endif()
  # Each %s is a word of the page's own (the display's "name", a "host").
  string(REGEX REPLACE "([][.*+?^$()|{}\\])" "\\\\\\1" pattern "${message}")
  string(REPLACE "${conversion}" "[a-z-]+" pattern "${pattern}")
  string(REPLACE "${conversion}" "name" message "${message}")
  if(NOT section MATCHES "\n${pattern}\n")
    string(APPEND unlisted "\n  ${message}")
  endif()
endforeach()
if(NOT unlisted STREQUAL "")
  # Unfolded, as it reads: CMake folds an error's text at its own width.
  message(NOTICE "not listed in the DIAGNOSTICS of ${PAGE}:${unlisted}")
  message(FATAL_ERROR "lines not listed in the page (above)")
endif()
list(LENGTH calls count)
message(STATUS "${count} messages of ${SOURCE}, each listed in ${PAGE}")
