// What GNOME Shell needs of the desktop that runs it, on X (a companion) and
// on Wayland (its server kind, gnome.cpp): leaving its overview, and telling
// a start that is stuck in its fork, which the running desktop starts once
// more (StuckAtStart).
#pragma once

#include "process.h"
#include "wait.h"

namespace harness {

// GNOME Shell starts in its overview, where windows are shown small and
// take no input: leaves it, once the shell says it has started.
Check leave_overview(const Environment &desktop);
// GNOME Shell 43 now and then deadlocks as it starts: the child that it forks
// to start ibus-daemon runs JavaScript between the fork and the exec, and
// waits there for a lock that another thread of the shell held at the fork,
// while the shell waits for the child. Whether a shell that did not come up
// is stuck so, and is worth starting again.
bool stuck_in_a_fork(const Process &shell);

}  // namespace harness
