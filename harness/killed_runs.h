// What a run of the harness that was killed outright (SIGKILL, which no
// clean-up outlives) left, and its removal by a later run. Each desktop's
// home holds its run's record: the owner's process ID, start time and PID
// namespace, and once its server runs, the display, the inode of its socket
// file and the server's authority folder. A later desktop removes what such
// a record names once it has shown that the owner is dead: the processes
// that still have the home as HOME, the lock files that name the owner (its
// reservations) and the display's lock file where the process it names is
// gone, the socket files of those displays where no server holds them, the
// authority folder, and the home.
#pragma once

#include <sys/types.h>

#include <string>

namespace harness {

// Starts the record in a new home: its owner, this process.
void record_run(const std::string &home);
// Adds the desktop's display to the record, once its server runs.
void record_display(const std::string &home, const std::string &display, ino_t socket_inode,
                    const std::string &authority_folder);
// Removes what the killed runs of this user left in the folder where the
// harness makes its private folders.
void remove_what_killed_runs_left();

}  // namespace harness
