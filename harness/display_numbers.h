// Display numbers: which X server holds one, numbers reserved for displays
// the harness makes itself (xtrace's proxies, a display where nothing
// listens), and what a killed server leaves behind.
#pragma once

#include <sys/types.h>

#include <string>

namespace harness {

// A display name on which no server listens, reserved with a lock file
// until release_display_name or the end of this process.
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
