# Checks one hardening property of the binaries with Debian's hardening-check:
#   cmake -DPROPERTY=... -DHARDENING_CHECK=... -DREADELF=... -DCXX=...
#         -DPROBE=... -DBINARIES=a;b [-DFLAG=... -DFLAG_TAKEN=...]
#         [-DPACKAGE=x.deb -DDPKG_DEB=... -DSCRATCH=folder] -P hardening_check.cmake
# PROPERTY is "others" (every property that hardening-check reports, but the
# two marks below), "cf" (control flow integrity) or "branch" (branch
# protection); FLAG is the compiler flag that asks for the mark, and
# FLAG_TAKEN whether the compiler accepted it.
#
# Both marks are GNU properties that the linker gives a program only when
# every object it links carries them, the C library's start-up files
# included. What this toolchain can give is read off PROBE, an empty program
# built with the programs' flags: a mark that it lacks is not checked, and
# the reason is printed ("not checked: ...").

# A mark as readelf -n shows it, as hardening-check looks for it, and the
# name of its line in hardening-check's report.
set(cf_mark "x86 feature: IBT, SHSTK")
set(cf_line "Control flow integrity")
set(branch_mark "AArch64 feature: BTI, PAC")
set(branch_line "Branch Protection")

# With PACKAGE, a .deb, BINARIES are paths inside it: it is unpacked into
# SCRATCH with DPKG_DEB first.
if(PACKAGE)
  file(REMOVE_RECURSE "${SCRATCH}")
  execute_process(COMMAND "${DPKG_DEB}" -x "${PACKAGE}" "${SCRATCH}" RESULT_VARIABLE result)
  if(result)
    message(FATAL_ERROR "dpkg-deb -x ${PACKAGE} failed: ${result}")
  endif()
  list(TRANSFORM BINARIES PREPEND "${SCRATCH}/")
endif()

execute_process(COMMAND "${HARDENING_CHECK}" --help OUTPUT_VARIABLE usage ERROR_VARIABLE usage)
execute_process(COMMAND "${READELF}" -n "${PROBE}" OUTPUT_VARIABLE probe_notes RESULT_VARIABLE result)
if(result)
  message(FATAL_ERROR "readelf -n ${PROBE} failed: ${result}")
endif()

if(PROPERTY STREQUAL "others")
  set(options --nocfprotection)
  if(usage MATCHES "--nobranchprotection")
    list(APPEND options --nobranchprotection)
  endif()
  execute_process(COMMAND "${HARDENING_CHECK}" ${options} ${BINARIES} RESULT_VARIABLE result)
  if(result)
    message(FATAL_ERROR "hardening-check ${options}: a property is missing (status ${result})")
  endif()
  return()
endif()

set(mark "${${PROPERTY}_mark}")
set(line "${${PROPERTY}_line}")
if(NOT mark)
  message(FATAL_ERROR "unknown PROPERTY '${PROPERTY}'")
endif()
if(PROPERTY STREQUAL "branch" AND NOT usage MATCHES "--nobranchprotection")
  message("not checked: ${line}: this hardening-check does not look for it")
  return()
endif()
execute_process(COMMAND "${CXX}" -dumpmachine OUTPUT_VARIABLE target OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT FLAG_TAKEN)
  message("not checked: ${line}: the compiler for ${target} does not take ${FLAG}")
  return()
endif()
if(NOT probe_notes MATCHES "${mark}")
  set(lacking "")
  foreach(file Scrt1.o crti.o crtbeginS.o crtendS.o crtn.o)
    execute_process(COMMAND "${CXX}" -print-file-name=${file} OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
    get_filename_component(path "${path}" REALPATH)
    execute_process(COMMAND "${READELF}" -n "${path}" OUTPUT_VARIABLE notes ERROR_QUIET)
    if(NOT notes MATCHES "${mark}")
      list(APPEND lacking "${path}")
    endif()
  endforeach()
  if(lacking)
    string(REPLACE ";" ", " lacking "C start-up files without it: ${lacking}")
  else()
    set(lacking "though the C start-up files carry it")
  endif()
  message("not checked: ${line}: an empty program built with the same flags for ${target} "
          "does not carry \"${mark}\"; ${lacking}")
  return()
endif()
foreach(binary ${BINARIES})
  execute_process(COMMAND "${HARDENING_CHECK}" "${binary}" OUTPUT_VARIABLE report)
  if(NOT report MATCHES " ${line}: yes")
    message(FATAL_ERROR "${binary} is not marked \"${mark}\", which this toolchain gives an empty program:\n"
                        "${report}")
  endif()
endforeach()
