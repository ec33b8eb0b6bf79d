#include "wait.h"

#include <algorithm>
#include <thread>

namespace harness {

void sleep_a_little(Clock::time_point deadline)
{
    std::this_thread::sleep_until(std::min(deadline, Clock::now() + poll_interval));
}

bool wait_until(const std::function<bool()> &condition, Duration timeout)
{
    return static_cast<bool>(wait_for_result<std::monostate>(
        [&] { return condition() ? holds() : not_yet("the condition does not hold"); }, timeout));
}

}  // namespace harness
