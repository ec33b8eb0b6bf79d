#include "idle.h"

#include <sys/syscall.h>

#include <fstream>
#include <set>
#include <thread>

namespace harness {

namespace {

// The main thread's state: whether it is blocked in an event wait, and its CPU time so far.
struct ThreadSample {
    bool in_poll = false;
    std::string cpu_time;
    bool operator==(const ThreadSample &other) const { return in_poll == other.in_poll && cpu_time == other.cpu_time; }
};

ThreadSample sample_main_thread(pid_t pid)
{
    ThreadSample sample;
    std::ifstream syscall_file("/proc/" + std::to_string(pid) + "/syscall");
    long number = -1;
    // "running" when the thread is not blocked in a system call.
    if (syscall_file >> number) {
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
    return wait_until(
        [&] {
            ThreadSample before = sample_main_thread(pid);
            if (!before.in_poll) {
                return false;
            }
            XSync(display, False);
            std::this_thread::sleep_for(10ms);
            return sample_main_thread(pid) == before;
        },
        timeout);
}

}  // namespace harness
