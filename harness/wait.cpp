/*
 * Turns timeouts into deadlines on the steady clock, longer under an emulator, and adapts plain
 * conditions to wait_for_result().
 */
#include "wait.h"

#include "emulation.h"

#include <algorithm>
#include <thread>

namespace harness {

Duration stretched(Duration timeout)
{
    return emulator() ? timeout * emulated_slowdown : timeout;
}

Clock::time_point deadline_after(Duration timeout)
{
    return Clock::now() + stretched(timeout);
}

void sleep_a_little(Clock::time_point deadline)
{
    // The earlier of the two times, so that the last pause does not reach past the deadline.
    std::this_thread::sleep_until(std::min(deadline, Clock::now() + poll_interval));
}

bool wait_until(const std::function<bool()> &condition, Duration timeout)
{
    return static_cast<bool>(wait_for_result<std::monostate>(
        [&] { return condition() ? holds() : not_yet("the condition does not hold"); }, timeout));
}

}  // namespace harness
