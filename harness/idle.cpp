#include "idle.h"

#include <sys/syscall.h>

#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <thread>

namespace harness {

namespace {

// The main thread's state: whether it is blocked in an event wait, and its CPU time so far.
struct ThreadSample {
    bool in_poll = false;
    std::string call;  // the system call it is blocked in, or "running"
    std::string cpu_time;
    bool operator==(const ThreadSample &other) const { return in_poll == other.in_poll && cpu_time == other.cpu_time; }
};

std::ostream &operator<<(std::ostream &out, const ThreadSample &sample)
{
    return out << "system call " << (sample.call.empty() ? "(unreadable)" : sample.call) << ", CPU time "
               << sample.cpu_time << " ns";
}

ThreadSample sample_main_thread(pid_t pid)
{
    ThreadSample sample;
    std::ifstream syscall_file("/proc/" + std::to_string(pid) + "/syscall");
    long number = -1;
    syscall_file >> sample.call;
    // "running" when the thread is not blocked in a system call.
    if (std::istringstream(sample.call) >> number) {
        // The calls an event loop sleeps in: poll for Xlib, others for the
        // window manager's and compositor's loops.
        static const std::set<long> waits{
#ifdef SYS_poll
            SYS_poll,  SYS_select,   SYS_epoll_wait,
#endif
            SYS_ppoll, SYS_pselect6, SYS_epoll_pwait};
        sample.in_poll = waits.count(number) != 0;
    }
    std::ifstream schedstat("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/schedstat");
    schedstat >> sample.cpu_time;
    return sample;
}

}  // namespace

bool wait_idle(Process &process, Display *display, Duration timeout)
{
    return process.running() && wait_idle(process.pid(), display, timeout) && process.running();
}

bool wait_idle(pid_t pid, Display *display, Duration timeout)
{
    ThreadSample before, after;
    bool idle = wait_until(
        [&] {
            before = sample_main_thread(pid);
            after = {};
            if (!before.in_poll) {
                return false;
            }
            XSync(display, False);
            std::this_thread::sleep_for(10ms);
            after = sample_main_thread(pid);
            return after == before;
        },
        timeout);
    if (!idle) {
        std::cerr << "process " << pid << " never sat idle; last seen: " << before;
        if (!after.call.empty()) {
            std::cerr << ", then " << after;
        }
        std::cerr << "\n";
    }
    return idle;
}

}  // namespace harness
