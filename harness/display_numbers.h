// Display numbers: which X server holds one, numbers reserved for displays
// the harness makes itself (xtrace's proxies, a display where nothing
// listens), and what a killed server leaves behind.
#pragma once

#include "wait.h"

#include <sys/types.h>

#include <string>

namespace harness {

// X servers keep their sockets in /tmp/.X11-unix, which the first X server
// since boot creates. Xvfb does so itself; weston's XWayland does not, and
// weston crashes without it.
void make_socket_folder();
// The socket file of the display ":N".
std::string socket_file(const std::string &name);
// Whether an X server answers a client's first words on the display ":N"
// within the deadline (with a welcome or a refusal alike): Xlib's own
// connect waits without end on a server that accepts and never answers. Not
// for a server that resets as its last client goes (Xvfb by default).
Check answers(const std::string &name, Duration timeout = default_timeout);

// A display name on which no server listens, reserved with a lock file
// until release_display_name (which also removes a socket file left on it)
// or the end of this process.
std::string unused_display_name();
void release_display_name(const std::string &name);

// Whether the process holds the abstract socket of the display ":N", which
// clients try first.
bool holds_display_socket(pid_t pid, const std::string &name);
// The inode of the display's socket file; 0 where there is none.
ino_t socket_file_inode(const std::string &name);
// Removes the lock file and the socket file that a killed server left, while
// they are still that server's own (its pid, the inode it had).
void remove_leftovers(const std::string &name, pid_t pid, ino_t socket_inode);

}  // namespace harness
