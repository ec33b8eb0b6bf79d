// Deadlines, in one place, and waiting for a condition until one passes.
#pragma once

#include <chrono>
#include <functional>

namespace harness {

using namespace std::chrono_literals;
using Duration = std::chrono::milliseconds;

// How long anything waits for what it expects: a server, a window, a frame,
// an exit. Waits return as soon as their condition holds, so a deadline costs
// nothing when all is well: it is generous because a loaded or 2-core machine
// running the sanitizer build can take many seconds over what a quiet one
// does at once.
constexpr Duration default_timeout = 60s;
// For a program under valgrind, or working through a flood of fuzzed events,
// redraws included: far longer than any other wait.
constexpr Duration slow_timeout = 5 * default_timeout;

// Checks `condition` until it holds or the deadline passes; returns whether
// it held. For conditions that no event announces: the X connection's
// Connection::wait_for wakes on the server's events instead.
bool wait_until(const std::function<bool()> &condition, Duration timeout = default_timeout);

}  // namespace harness
