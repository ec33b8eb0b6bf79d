#include "process.h"

#include "failure.h"
#include "interruption.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

extern char **environ;

namespace harness {

namespace {

// The strings of a vector as the null-terminated array that execve takes.
std::vector<char *> pointers_to(std::vector<std::string> &strings)
{
    // The pointers lead into the strings themselves, so the vector passed in must stay alive and
    // unchanged until execve.
    std::vector<char *> pointers;
    pointers.reserve(strings.size() + 1);
    for (auto &s : strings) {
        pointers.push_back(s.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

// This process's environment with the changes applied.
std::vector<std::string> environment_with(const Environment &env)
{
    std::vector<std::string> entries;
    for (char **e = environ; *e != nullptr; ++e) {
        std::string entry = *e;
        // Inherited entries named in the changes are dropped here, whether they get a new value
        // below or, with nullopt, none. A change of DISPLAY to ":5" thus leaves a single DISPLAY
        // entry.
        if (env.count(entry.substr(0, entry.find('='))) == 0) {
            entries.push_back(entry);
        }
    }
    for (const auto &[key, value] : env) {
        if (value) {
            entries.push_back(key + "=" + *value);
        }
    }
    return entries;
}

// The children that a Process started and has not reaped yet: orphans that
// came to this process are the others.
std::mutex started_mutex;
std::set<pid_t> started_children;

bool started_by_a_process(pid_t pid)
{
    std::lock_guard<std::mutex> lock(started_mutex);
    return started_children.count(pid) != 0;
}

int pidfd_of(pid_t pid)
{
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

// The state letter of a process (R, S, Z...); 0 once it is gone.
char state_of(pid_t pid)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const auto end_of_name = stat.rfind(')');
    return end_of_name == std::string::npos || end_of_name + 2 >= stat.size() ? '\0' : stat[end_of_name + 2];
}

// Whether `pid` is `ancestor` or runs under it.
bool under(pid_t ancestor, pid_t pid)
{
    if (pid == ancestor) {
        return true;
    }
    for (pid_t child : children_of(ancestor)) {
        if (under(child, pid)) {
            return true;
        }
    }
    return false;
}

constexpr int interrupting_signals[] = {SIGINT, SIGTERM, SIGHUP};

// Blocks the interruptions in this thread while a child is forked; the mask before.
sigset_t hold_interruptions()
{
    sigset_t held, before;
    sigemptyset(&held);
    for (const int signal : interrupting_signals) {
        sigaddset(&held, signal);
    }
    pthread_sigmask(SIG_BLOCK, &held, &before);
    return before;
}

// In a forked child, before its mask is cleared: the default action for each
// interruption that this process handles, so that one that came after the
// fork ends the child, as it would the program, and is not taken by a
// handler of this process's there. Async-signal-safe.
void default_interruptions()
{
    for (const int signal : interrupting_signals) {
        struct sigaction action = {};
        if (sigaction(signal, nullptr, &action) == 0 && action.sa_handler != SIG_IGN) {
            action.sa_handler = SIG_DFL;
            sigaction(signal, &action, nullptr);
        }
    }
}

}  // namespace

bool environment_holds(pid_t pid, const std::string &entry)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
    for (std::string variable; std::getline(file, variable, '\0');) {
        if (variable == entry) {
            return true;
        }
    }
    return false;
}

bool ExitStatus::operator==(const ExitStatus &other) const
{
    // Only the field that fits the way of ending counts: the code after an exit, the signal after
    // a kill.
    return exited == other.exited && (exited ? code == other.code : signal == other.signal);
}

ExitStatus exited_with(int code)
{
    return {.exited = true, .code = code};
}

std::ostream &operator<<(std::ostream &out, const ExitStatus &status)
{
    if (status.exited) {
        return out << "exit status " << status.code;
    }
    return out << "killed by signal " << status.signal << " (" << strsignal(status.signal) << ")";
}

Process::Process(const std::string &path, const StartOptions &options)
{
    // Everything the child needs is prepared before fork: after it, only
    // async-signal-safe calls are allowed.
    std::vector<std::string> argument_strings = options.wrapper;
    argument_strings.push_back(path);
    argument_strings.insert(argument_strings.end(), options.args.begin(), options.args.end());
    std::vector<char *> argv = pointers_to(argument_strings);
    std::vector<std::string> environment_strings = environment_with(options.env);
    const std::vector<int> &inherited_fds = options.inherited_fds;
    const bool captured = !options.passes_output_on;
    std::vector<char *> envp = pointers_to(environment_strings);

    int out_pipe[2], err_pipe[2];
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0 || pipe2(wake_fd_, O_CLOEXEC) != 0) {
        fail_system("pipe");
    }
    int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null_fd < 0) {
        fail_system("open /dev/null");
    }
    const pid_t parent = getpid();
    // The child starts with no signal blocked, whatever this process blocks
    // while it records the child (the verdict's forwarding of signals).
    sigset_t no_signals;
    sigemptyset(&no_signals);
    // An interruption that comes between fork and exec waits for the
    // child's default actions (default_interruptions).
    const sigset_t before = hold_interruptions();
    pid_ = fork();
    if (pid_ != 0) {
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
    }
    if (pid_ < 0) {
        fail_system("fork");
    }
    if (pid_ == 0) {
        default_interruptions();
        // A group of its own, so that its children can be ended with it; and
        // death with the test, so that no server or program outlives a crashed run.
        setpgid(0, 0);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) {
            _exit(127);
        }
        sigprocmask(SIG_SETMASK, &no_signals, nullptr);
        dup2(null_fd, STDIN_FILENO);
        if (captured) {
            dup2(out_pipe[1], STDOUT_FILENO);
            dup2(err_pipe[1], STDERR_FILENO);
        }
        for (const int fd : inherited_fds) {
            fcntl(fd, F_SETFD, 0);
        }
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    setpgid(pid_, pid_);  // also here, so that the group exists before either side goes on
    {
        std::lock_guard<std::mutex> lock(started_mutex);
        started_children.insert(pid_);
    }
    pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
    if (pidfd_ < 0) {
        fail_system("pidfd_open");
    }
    close(null_fd);
    close(out_pipe[1]);
    close(err_pipe[1]);
    out_fd_ = out_pipe[0];
    err_fd_ = err_pipe[0];
    reader_ = std::thread([this] {
        leave_signals_to_the_main_thread();
        read_output();
    });
}

Process::~Process()
{
    // reap joins the reader, so the descriptors below are closed only when no thread polls them
    // any more.
    if (!status_) {
        kill(SIGKILL);
        reap();
    }
    if (reader_.joinable()) {
        reader_.join();
    }
    for (int fd : {pidfd_, out_fd_, err_fd_, wake_fd_[0], wake_fd_[1]}) {
        if (fd >= 0) {
            close(fd);
        }
    }
}

void Process::read_output()
{
    pollfd fds[3] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}, {wake_fd_[0], POLLIN, 0}};
    std::string *sinks[2] = {&out_, &err_};
    int open_streams = 2;
    bool stopping = false;
    while (open_streams > 0) {
        // Once the process is gone, take what is left without waiting for
        // anything else that may still hold the pipes.
        int ready = poll(fds, 3, stopping ? 0 : -1);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            break;
        }
        if (fds[2].revents != 0) {
            stopping = true;
            // poll skips negative descriptors. The wake byte is never read, so without this each
            // later poll would return at once, even with both outputs silent.
            fds[2].fd = -1;
        }
        for (int i = 0; i < 2; ++i) {
            // A hang-up sets revents as well, even without POLLIN; the read then returns 0 and the
            // stream is counted as closed.
            if (fds[i].revents == 0) {
                continue;
            }
            char buffer[4096];
            ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                std::lock_guard<std::mutex> lock(mutex_);
                sinks[i]->append(buffer, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                fds[i].fd = -1;
                --open_streams;
            }
        }
    }
}

// Called once the process has ended or been killed: ends what is left of its
// group while its unreaped pid still holds the group's number, then reaps it.
void Process::reap()
{
    ::kill(-pid_, SIGKILL);
    int status = 0;
    while (wait4(pid_, &status, 0, &usage_) < 0 && errno == EINTR) {
    }
    {
        std::lock_guard<std::mutex> lock(started_mutex);
        started_children.erase(pid_);
    }
    if (WIFEXITED(status)) {
        status_ = ExitStatus{.exited = true, .code = WEXITSTATUS(status)};
    } else {
        status_ = ExitStatus{.signal = WTERMSIG(status)};
    }
    char byte = 0;
    (void)!write(wake_fd_[1], &byte, 1);
    if (reader_.joinable()) {
        reader_.join();
    }
}

bool Process::running()
{
    // Not a mere query: when the process has ended, this reaps it and completes its output.
    return !wait_exit(no_wait);
}

std::optional<ExitStatus> Process::wait_exit(Duration timeout)
{
    if (status_) {
        return status_;
    }
    // The pidfd becomes readable when the process ends.
    const auto deadline = deadline_after(timeout);
    pollfd fd{pidfd_, POLLIN, 0};
    for (;;) {
        throw_if_interrupted();
        auto left = std::chrono::duration_cast<Duration>(deadline - Clock::now());
        int ready = poll(&fd, 1, static_cast<int>(std::max(left.count(), Duration::rep{0})));
        if (ready > 0) {
            reap();
            return status_;
        }
        if (ready == 0 || errno != EINTR) {
            return std::nullopt;
        }
    }
}

// Signals the whole group, so children that stayed in it are reached too. After reaping, the
// number may be another group's, hence the check.
void Process::kill(int signal)
{
    if (!status_) {
        ::kill(-pid_, signal);
    }
}

// Signals the process alone, not its children.
void Process::signal(int signal)
{
    if (!status_) {
        ::kill(pid_, signal);
    }
}

ExitStatus Process::stop()
{
    const CleaningUp cleaning;
    kill(SIGTERM);
    if (!wait_exit(stop_grace)) {
        kill(SIGKILL);
        wait_exit(stop_grace);
    }
    return *status_;
}

std::string Process::out()
{
    // The reader may be appending at this moment; the caller gets a copy that later output does
    // not change.
    std::lock_guard<std::mutex> lock(mutex_);
    return out_;
}

std::string Process::err()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return err_;
}

ReadyLine::ReadyLine()
{
    // Only the reading end is non-blocking, so that wait can try a read and go back to its
    // deadline; the child's writes block as usual.
    if (pipe2(fds_, O_CLOEXEC) != 0 || fcntl(fds_[0], F_SETFL, O_NONBLOCK) != 0) {
        fail_system("pipe");
    }
}

ReadyLine::~ReadyLine()
{
    for (int fd : fds_) {
        if (fd >= 0) {
            close(fd);
        }
    }
}

Result<std::string> ReadyLine::wait(Duration timeout)
{
    // Only the child holds the writing end now: its end of writing shows.
    if (fds_[1] >= 0) {
        close(fds_[1]);
        fds_[1] = -1;
    }
    std::string text;
    // Sleeps until the pipe has data or is closed, or until the deadline, so a line is noticed as
    // soon as it comes.
    const Pause until_readable = [&](Clock::time_point deadline) {
        pollfd fd{fds_[0], POLLIN, 0};
        const auto left = std::chrono::duration_cast<Duration>(deadline - Clock::now());
        poll(&fd, 1, static_cast<int>(std::max(left, Duration::zero()).count()));
    };
    return wait_for_result<std::string>(
        [&]() -> Result<std::string> {
            char buffer[256];
            const ssize_t n = read(fds_[0], buffer, sizeof buffer);
            if (n > 0) {
                text.append(buffer, static_cast<size_t>(n));
            }
            if (text.find('\n') != std::string::npos) {
                // Anything after the first newline is dropped: "ab\ncd" gives "ab".
                return text.substr(0, text.find('\n'));
            }
            // At end-of-file no newline can follow, so the answer is final. An empty pipe gives -1
            // instead and counts as not yet.
            if (n == 0) {
                return never("the pipe was closed after \"" + text + "\"");
            }
            return not_yet("no whole line on the pipe: \"" + text + "\"");
        },
        timeout, until_readable);
}

std::vector<pid_t> children_of(pid_t pid)
{
    std::vector<pid_t> children;
    std::error_code error;
    // The kernel lists children per thread, so each task is visited. A process that has gone
    // yields an empty list and no exception.
    for (std::filesystem::directory_iterator task("/proc/" + std::to_string(pid) + "/task", error), end;
         !error && task != end; task.increment(error)) {
        std::ifstream list(task->path() / "children");
        for (pid_t child = 0; list >> child;) {
            children.push_back(child);
        }
    }
    return children;
}

bool signal_under(pid_t ancestor, pid_t pid, int signal)
{
    // The pidfd holds the process that the number names now: one found under
    // the ancestor after it is opened is the one meant, not a process that
    // took the number of one that ended.
    const int pidfd = pidfd_of(pid);
    if (pidfd < 0) {
        return false;
    }
    const bool sent = under(ancestor, pid) && syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0) == 0;
    close(pidfd);
    return sent;
}

void adopt_orphans()
{
    if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
        fail_system("prctl PR_SET_CHILD_SUBREAPER");
    }
}

void end_orphans(const std::string &entry)
{
    // An orphan killed hands its own children on to this process: the next
    // round finds them.
    const auto deadline = deadline_after(stop_grace);
    for (bool found = true; found && Clock::now() < deadline;) {
        found = false;
        for (pid_t child : children_of(getpid())) {
            if (started_by_a_process(child)) {
                continue;
            }
            // A child of this process keeps its number until it is reaped.
            if (state_of(child) == 'Z') {
                found = waitpid(child, nullptr, WNOHANG) == child || found;
                continue;
            }
            if (!environment_holds(child, entry)) {
                continue;
            }
            const int pidfd = pidfd_of(child);
            if (pidfd >= 0 && syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0) == 0) {
                while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
                }
                found = true;
            }
            if (pidfd >= 0) {
                close(pidfd);
            }
        }
    }
}

std::vector<pid_t> unexecuted_children_of(pid_t pid)
{
    auto program_of = [](pid_t process) {
        std::error_code error;
        return std::filesystem::read_symlink("/proc/" + std::to_string(process) + "/exe", error);
    };
    const auto program = program_of(pid);
    std::vector<pid_t> unexecuted;
    for (pid_t child : children_of(pid)) {
        // After fork a child shows its parent's program until it calls execve. Unreadable links
        // give an empty path, and two of those must not pass for a match.
        if (!program.empty() && program_of(child) == program) {
            unexecuted.push_back(child);
        }
    }
    return unexecuted;
}

// Searches depth first, beginning with the process itself. The kernel cuts comm to 15 characters,
// so a longer name never matches.
std::optional<pid_t> process_named(pid_t pid, const std::string &name)
{
    std::string comm;
    std::ifstream("/proc/" + std::to_string(pid) + "/comm") >> comm;
    if (comm == name) {
        return pid;
    }
    for (pid_t child : children_of(pid)) {
        if (auto found = process_named(child, name)) {
            return found;
        }
    }
    return std::nullopt;
}

std::string ended_before(Process &process, const std::string &name, const std::string &awaited)
{
    const auto status = process.wait_exit(no_wait);
    std::ostringstream what;
    what << name;
    if (!status) {
        what << " still runs";
    } else if (status->exited) {
        what << " ended with status " << status->code;
    } else {
        what << " was " << *status;
    }
    what << " before " << awaited;
    std::string err = process.err();
    if (err.empty()) {
        what << ", and wrote nothing on standard error";
    } else {
        // Its last newline is the message's end.
        if (err.back() == '\n') {
            err.pop_back();
        }
        what << "; it wrote on standard error:\n" << err;
    }
    return what.str();
}

std::function<Check()> unless_ended(Process &process, std::string name, std::string awaited,
                                    std::function<bool()> condition, std::string otherwise)
{
    return unless_ended<std::monostate>(process, std::move(name), std::move(awaited),
                                        [condition = std::move(condition), otherwise = std::move(otherwise)] {
                                            return condition() ? holds() : not_yet(otherwise);
                                        });
}

Result<pid_t> wait_for_child(const Process &process, Duration timeout)
{
    return wait_for_result<pid_t>(
        [&]() -> Result<pid_t> {
            auto children = children_of(process.pid());
            if (children.empty()) {
                return not_yet("process " + std::to_string(process.pid()) + " has no child");
            }
            // With several children, the first one listed is taken.
            return children.front();
        },
        timeout);
}

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream stream(text);
    // "a\n\nb\n" gives "a", "" and "b": a final newline adds no empty line, and empty text gives
    // no lines.
    for (std::string line; std::getline(stream, line);) {
        lines.push_back(line);
    }
    return lines;
}

}  // namespace harness
