// Deadlines, in one place; what a check or a wait came to; and the one way
// of waiting for a condition until a deadline passes.
#pragma once

#include "interruption.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace harness {

using namespace std::chrono_literals;
using Duration = std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// How long anything waits for what it expects: a server, a window, a frame,
// an exit. Waits return as soon as their condition holds, so a deadline costs
// nothing when all is well: it is generous because a loaded or 2-core machine
// running the sanitizer build can take many seconds over what a quiet one
// does at once.
constexpr Duration default_timeout = 60s;
// For a program under valgrind, or working through a flood of fuzzed events,
// redraws included: far longer than any other wait.
constexpr Duration slow_timeout = 5 * default_timeout;
// How long a process that was asked to end (SIGTERM) has before it is
// killed, and a killed one before it is given up on.
constexpr Duration stop_grace = 5s;
// How long a program that ends its own children (a D-Bus session, sway's
// Xwayland) has to do so once asked.
constexpr Duration shutdown_grace = 10s;
// How long one try of something that is tried again may take: a window
// manager's answer to a probe window.
constexpr Duration probe_timeout = 500ms;
// How long one try of a command that is tried again may take: a query that
// the queried program may leave unanswered.
constexpr Duration query_timeout = 5s;
// A look that does not wait at all.
constexpr Duration no_wait = 0ms;
// How long a test watches for something that must not happen.
constexpr Duration quiet_period = 1s;
// How long a process that sits in its event wait must use no CPU time,
// across a round trip to the server, to count as idle.
constexpr Duration idle_sample_gap = 10ms;
// Under qemu's user-mode emulation of another architecture, every program of
// a test runs many times slower than on the machine itself: each deadline
// stretches by this factor there.
constexpr int emulated_slowdown = 5;
// How often a wait rechecks its condition: one that no event announces, or,
// on the X connection, when no event arrives.
constexpr Duration poll_interval = 5ms;
constexpr Duration recheck_interval = 250ms;

// No value, and what was seen instead: a Result of any type, from
// not_yet(), or from never() when none will come, so that a wait ends at once.
struct Missing {
    std::string seen{};
    bool never = false;
};
inline Missing not_yet(std::string seen)
{
    return {.seen = std::move(seen)};
}
inline Missing never(std::string seen)
{
    return {.seen = std::move(seen), .never = true};
}

// What a check or a wait came to: a value, or what was seen instead (the
// last thing seen, when a wait's deadline passed).
template <typename T = std::monostate> class Result {
public:
    Result(T value) : value_(std::move(value)) {}
    Result(Missing missing) : seen_(std::move(missing.seen)), never_(missing.never) {}

    explicit operator bool() const { return value_.has_value(); }
    const T &operator*() const { return *value_; }
    const T *operator->() const { return &*value_; }
    // What was seen instead of the value; empty when there is one.
    const std::string &seen() const { return seen_; }
    bool done() const { return value_.has_value() || never_; }

private:
    std::optional<T> value_;
    std::string seen_;
    bool never_ = false;
};

// Whether something holds, or what was seen instead.
using Check = Result<>;
inline Check holds()
{
    return Check(std::monostate{});
}

// A timeout, stretched by emulated_slowdown where the programs run under an
// emulator; and the deadline that it sets from now.
Duration stretched(Duration timeout);
Clock::time_point deadline_after(Duration timeout);

// How a wait passes the time between two tries, until at most the deadline.
using Pause = std::function<void(Clock::time_point deadline)>;
void sleep_a_little(Clock::time_point deadline);

// Tries `probe` until it gives a value (or says that none will come) or the
// deadline passes, pausing between tries; otherwise what the last try saw.
// The X connection's Connection::wait_for pauses until the server's next
// event instead.
template <typename T>
Result<T> wait_for_result(const std::function<Result<T>()> &probe, Duration timeout = default_timeout,
                          const Pause &pause = sleep_a_little)
{
    const auto deadline = deadline_after(timeout);
    for (;;) {
        throw_if_interrupted();
        Result<T> result = probe();
        if (result.done() || Clock::now() >= deadline) {
            return result;
        }
        pause(deadline);
    }
}

// The same for a plain condition, which no event announces.
bool wait_until(const std::function<bool()> &condition, Duration timeout = default_timeout);

}  // namespace harness
