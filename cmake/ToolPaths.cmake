# One header of tool paths, tool_paths.h in the build's generated/ folder,
# from the programs that the harness, the tests and the benchmark found.
# Included last, once every folder has looked for its tools; a tool that was
# not found, or not looked for, has an empty path.
foreach(variable XVFB_PATH OPENBOX_PATH OPENBOX_CONFIG PICOM_PATH WMCTRL_PATH CONVERT_PATH WESTON_DESKTOP_PATH
                 WESTON_SCREENSHOOTER_PATH XTRACE_PATH CWM_PATH BSPWM_PATH I3_PATH I3_MSG_PATH XFWM4_PATH
                 DBUS_RUN_SESSION_PATH SWAY_PATH SWAYMSG_PATH GRIM_PATH SETPRIV_PATH XHOST_PATH GLXINFO_PATH
                 FAKETIME_LIBRARY VALGRIND_PATH SANITIZER_PRELOAD DPKG_DEB_PATH DPKG_QUERY_PATH DEBIAN_PACKAGE_FILE
                 DEBIAN_DBGSYM_FILE GLXGEARS_PATH STRACE_PATH GNUPLOT_PATH)
  if(NOT ${variable})
    set(${variable} "")
  endif()
endforeach()
configure_file(${CMAKE_CURRENT_LIST_DIR}/tool_paths.h.in ${PROJECT_BINARY_DIR}/tool_paths.h.in @ONLY)
file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/generated/tool_paths.h INPUT ${PROJECT_BINARY_DIR}/tool_paths.h.in)
