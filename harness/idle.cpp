#include "idle.h"

#include "emulation.h"

#include <elf.h>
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

// The calls an event loop sleeps in, as /proc shows them for a process: poll
// for Xlib, others for the window manager's and compositor's loops; none
// when they are unknown. A process of another architecture, run by qemu's
// user-mode emulation, is the emulator's process to the kernel:
// /proc/PID/exe is the emulator, and its main thread sleeps in the host's
// call that serves the emulated one, so /proc shows the host's numbers.
// Those of an x86-64 host are known here.
const std::set<long> *wait_calls(pid_t pid)
{
    // Every architecture has the last three; the older calls, and the 64-bit
    // time variants of 32-bit systems, only some.
    static const std::set<long> own{
#ifdef SYS_poll
        SYS_poll,
#endif
#ifdef SYS_select
        SYS_select,
#endif
#ifdef SYS__newselect
        SYS__newselect,
#endif
#ifdef SYS_epoll_wait
        SYS_epoll_wait,
#endif
#ifdef SYS_ppoll_time64
        SYS_ppoll_time64,
#endif
#ifdef SYS_pselect6_time64
        SYS_pselect6_time64,
#endif
        SYS_ppoll,
        SYS_pselect6,
        SYS_epoll_pwait,
    };
    // poll, select, epoll_wait, pselect6, ppoll, epoll_pwait in x86-64's
    // system call table.
    static const std::set<long> x86_64{7, 23, 232, 270, 271, 281};
    static const unsigned own_machine = elf_machine("/proc/self/exe");
    unsigned machine = elf_machine("/proc/" + std::to_string(pid) + "/exe");
    if (machine == own_machine || machine == 0) {
        return &own;
    }
    return machine == EM_X86_64 ? &x86_64 : nullptr;
}

ThreadSample sample_main_thread(pid_t pid)
{
    ThreadSample sample;
    std::ifstream syscall_file("/proc/" + std::to_string(pid) + "/syscall");
    long number = -1;
    syscall_file >> sample.call;
    // "running" when the thread is not blocked in a system call.
    if (std::istringstream(sample.call) >> number) {
        const std::set<long> *waits = wait_calls(pid);
        sample.in_poll = waits != nullptr && waits->count(number) != 0;
        if (waits == nullptr) {
            sample.call += " (of an emulator whose host's system call numbers are unknown here)";
        }
    }
    std::ifstream schedstat("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/schedstat");
    schedstat >> sample.cpu_time;
    return sample;
}

// Whether the process sits idle now, or what it was seen doing.
Check idle_now(pid_t pid, Display *display)
{
    const ThreadSample before = sample_main_thread(pid);
    std::ostringstream seen;
    seen << "process " << pid << " never sat idle; last seen: " << before;
    if (!before.in_poll) {
        return not_yet(seen.str());
    }
    XSync(display, False);
    std::this_thread::sleep_for(idle_sample_gap);
    const ThreadSample after = sample_main_thread(pid);
    if (after == before) {
        return holds();
    }
    seen << ", then " << after;
    return not_yet(seen.str());
}

}  // namespace

Check wait_idle(Process &process, Display *display, Duration timeout)
{
    const std::string name = "process " + std::to_string(process.pid());
    auto idle = wait_idle(process.pid(), process, name, display, timeout);
    if (idle && !process.running()) {
        return not_yet(ended_before(process, name, "the end of the wait for it to sit idle"));
    }
    return idle;
}

Check wait_idle(pid_t pid, Process &runner, const std::string &name, Display *display, Duration timeout)
{
    return wait_for_result<std::monostate>(
        unless_ended<std::monostate>(runner, name, "it sat idle", [&] { return idle_now(pid, display); }), timeout);
}

Check wait_idle(pid_t pid, Display *display, Duration timeout)
{
    return wait_for_result<std::monostate>([&] { return idle_now(pid, display); }, timeout);
}

}  // namespace harness
