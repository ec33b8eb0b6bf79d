// Whether a process has handled everything sent to it.
#pragma once

#include "process.h"

#include <X11/Xlib.h>

#include <string>

namespace harness {

// Blocks until the process sits in its event wait with nothing left to do,
// or the deadline passes; whether it did, or what it was last seen doing.
//
// No event says that a client has handled what it was sent, so this reads
// it off /proc: the process is idle when its main thread is asleep in one of
// the calls an event loop waits in (poll, select, epoll) and has used no CPU
// time across a round trip to the server, which delivers anything the server
// still had for it. Call it after the events of interest were sent and the
// server synced.
Check wait_idle(pid_t pid, Display *display, Duration timeout = default_timeout);
// The same, and the process is still running before and after: the wait
// ends at once where it ends (ended_before).
Check wait_idle(Process &process, Display *display, Duration timeout = default_timeout);
// The same for a process that `runner` runs, itself or one under it
// (dbus-run-session's xfwm4, a compositor's window manager): the wait ends at
// once where `runner`, which messages call `name`, ends first.
Check wait_idle(pid_t pid, Process &runner, const std::string &name, Display *display,
                Duration timeout = default_timeout);
}  // namespace harness
