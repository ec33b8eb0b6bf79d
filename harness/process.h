// Child processes: started through one path (with an optional wrapper such
// as xtrace or valgrind), each in a process group of its own that ends with
// it, its output captured, its exit waited on through a pidfd.
#pragma once

#include "wait.h"

#include <sys/resource.h>
#include <sys/types.h>

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace harness {

// How a process ended.
struct ExitStatus {
    bool exited = false;  // ended by exit() or returning from main
    int code = 0;         // exit status, when exited
    int signal = 0;       // terminating signal, when not exited
    bool operator==(const ExitStatus &other) const;
};
ExitStatus exited_with(int code);
std::ostream &operator<<(std::ostream &out, const ExitStatus &status);

// Environment changes for a child: a value sets the variable, nullopt unsets it.
using Environment = std::map<std::string, std::optional<std::string>>;

// A program that runs the program given after it (xtrace, valgrind): its
// command line, which the wrapped program's follows. Empty: none.
using Wrapper = std::vector<std::string>;

// How a child is started, beyond the program's path.
struct StartOptions {
    std::vector<std::string> args{};
    Environment env{};                 // on top of this process's environment
    Wrapper wrapper{};                 // a program that runs it
    std::vector<int> inherited_fds{};  // descriptors that the child keeps open (Xvfb's -displayfd)
    // The child writes on this process's own standard output and error, as a
    // program started from a terminal does, instead of into the captured
    // pipes: out() and err() then stay empty.
    bool passes_output_on = false;
};

// A child process with its standard output and standard error captured.
// It leads a process group of its own; when it ends, or the object goes out
// of scope, the whole group is ended, so that no child of its outlives it.
class Process {
public:
    explicit Process(const std::string &path, const StartOptions &options = {});
    ~Process();
    Process(const Process &) = delete;
    Process &operator=(const Process &) = delete;

    pid_t pid() const { return pid_; }
    bool running();
    // Waits for the process to end by itself; nullopt if it is still running at
    // the deadline. Once it has ended, what it wrote is all in out() and err().
    std::optional<ExitStatus> wait_exit(Duration timeout = default_timeout);
    // Ends the process group: SIGTERM, then SIGKILL if it does not go.
    ExitStatus stop();
    // Sends a signal to the process group.
    void kill(int signal);
    // Sends a signal to the process alone, so that it can end its children itself.
    void signal(int signal);
    std::string out();
    std::string err();
    // What the process used, once it has ended: peak memory, CPU time.
    const rusage &usage() const { return usage_; }

private:
    void reap();
    void read_output();
    pid_t pid_ = -1;
    int pidfd_ = -1;
    std::optional<ExitStatus> status_;
    rusage usage_{};
    int out_fd_ = -1, err_fd_ = -1, wake_fd_[2] = {-1, -1};
    std::mutex mutex_;
    std::string out_, err_;
    std::thread reader_;
};

// A pipe on which a child says that it is ready, with one line: its
// display (Xvfb -displayfd), its address (dbus-daemon --print-address).
class ReadyLine {
public:
    ReadyLine();
    ~ReadyLine();
    ReadyLine(const ReadyLine &) = delete;
    ReadyLine &operator=(const ReadyLine &) = delete;
    // The end that the child writes to: for StartOptions::inherited_fds.
    int child_end() const { return fds_[1]; }
    // Once the child runs: the line, when it has written it whole; what
    // came instead at the deadline, or once the child closed the pipe.
    Result<std::string> wait(Duration timeout = default_timeout);

private:
    int fds_[2] = {-1, -1};
};

// The children of a process, from every one of its threads.
std::vector<pid_t> children_of(pid_t pid);
// Sends a signal to `pid` where it is `ancestor` or runs under it, checked
// through its pidfd, so that a process that took the number of one that
// ended is never sent it; whether it was sent.
bool signal_under(pid_t ancestor, pid_t pid, int signal);
// Makes this process the child subreaper of all it starts: a daemon that
// leaves its parent and its group (ibus-daemon, a D-Bus service) comes to
// this process once its parent ends, not to init, so that it can be ended.
void adopt_orphans();
// Ends the orphans that came to this process so, those whose environment
// holds `entry` ("HOME=" a desktop's home), and reaps them, with the zombies
// that came likewise; each through its pidfd.
void end_orphans(const std::string &entry);
// Whether a process's environment holds the entry ("HOME=...").
bool environment_holds(pid_t pid, const std::string &entry);
// The children of a process that still run its own program: forked, and
// not yet come to their exec.
std::vector<pid_t> unexecuted_children_of(pid_t pid);
// The first process under `pid`, itself included, whose name is `name`.
std::optional<pid_t> process_named(pid_t pid, const std::string &name);
// What a wait for something of a process's (its window, frame, selection or
// answer) saw once the process had ended first: "glwindow ended with status 1
// before its first frame", and what it wrote on standard error. `name` is the
// process's in messages, `awaited` what the wait was for.
std::string ended_before(Process &process, const std::string &name, const std::string &awaited);

// A wait's probe that also watches the process whose window, frame,
// selection or answer it waits for: once the process has ended, a try that
// gives no value ends the wait at once (never), with ended_before().
template <typename T>
std::function<Result<T>()> unless_ended(Process &process, std::string name, std::string awaited,
                                        std::function<Result<T>()> probe)
{
    return [&process, name = std::move(name), awaited = std::move(awaited), probe = std::move(probe)]() -> Result<T> {
        // Looked at before the try, so that the try sees all that the process did.
        const bool ended = !process.running();
        Result<T> result = probe();
        if (result.done() || !ended) {
            return result;
        }
        return never(ended_before(process, name, awaited));
    };
}
// The same for a plain condition, which says `otherwise` while it does not hold.
std::function<Check()> unless_ended(Process &process, std::string name, std::string awaited,
                                    std::function<bool()> condition, std::string otherwise);

// The first child of a process, once it has one (the program that a wrapper runs).
Result<pid_t> wait_for_child(const Process &process, Duration timeout = default_timeout);

// The lines of a text, without their newlines.
std::vector<std::string> lines_of(const std::string &text);

}  // namespace harness
