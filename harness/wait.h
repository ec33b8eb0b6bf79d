// Deadlines, in one place, and waiting for a condition until one passes.
#pragma once

#include <chrono>
#include <functional>

namespace harness {

using namespace std::chrono_literals;
using Duration = std::chrono::milliseconds;

// How long anything waits for what it expects: a window, a frame, an exit.
constexpr Duration default_timeout = 10s;
// How long a server, a window manager or a compositor may take to start,
// and a helper program to run.
constexpr Duration start_timeout = 20s;
// How long a program may take under valgrind, or after a flood of events.
constexpr Duration slow_timeout = 90s;

// Checks `condition` until it holds or the deadline passes; returns whether
// it held. For conditions that no event announces: the X connection's
// Connection::wait_for wakes on the server's events instead.
bool wait_until(const std::function<bool()> &condition, Duration timeout = default_timeout);

}  // namespace harness
