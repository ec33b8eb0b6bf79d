// GoogleTest comes before the X headers, whose macros (None, Bool) it would trip over.
#include <gtest/gtest.h>

#include "harness.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>
#include <X11/extensions/XTest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

extern char **environ;

namespace harness {

namespace {

// X errors on the harness's own connection (a window gone before it was
// read, say) are expected in tests, not fatal: the calls report failure.
int ignore_error(Display *, XErrorEvent *)
{
    return 0;
}

[[noreturn]] void fail(const std::string &what)
{
    throw std::runtime_error(what);
}

[[noreturn]] void fail_system(const std::string &call)
{
    fail(call + ": " + std::strerror(errno));
}

}  // namespace

#ifdef SANITIZER_PRELOAD
// The test programs themselves load Mesa too (glXGetConfig) and read the
// same suppressions.
extern "C" const char *__lsan_default_options()
{
    return "suppressions=" SANITIZER_SUPPRESSIONS ":print_suppressions=0";
}

namespace {
// In a sanitizer build, any report makes a program fail its test: its standard
// error is no longer empty, its status no longer 0. Mesa unloads its GLX
// library and its driver when the display closes, before the leak check at
// exit; preloading them keeps them mapped, so that the suppressions can name
// them.
const bool sanitizer_environment = [] {
    std::istringstream libraries(SANITIZER_PRELOAD);
    for (std::string library; std::getline(libraries, library, ':');) {
        dlopen(library.c_str(), RTLD_NOW | RTLD_NODELETE);
    }
    setenv("LD_PRELOAD", SANITIZER_PRELOAD, 1);
    // Reports name modules and offsets: symbolizing them at exit can crash
    // in a program that runs under libfaketime. Set ASAN_OPTIONS to change it.
    setenv("ASAN_OPTIONS", "verify_asan_link_order=0:symbolize=0", 0);
    setenv("LSAN_OPTIONS", "suppressions=" SANITIZER_SUPPRESSIONS ":print_suppressions=0", 0);
    setenv("UBSAN_OPTIONS", "print_stacktrace=1:halt_on_error=1", 0);
    return true;
}();
}  // namespace
#endif

bool wait_until(const std::function<bool()> &condition, Duration timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (condition()) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(5ms);
    }
}

bool ExitStatus::operator==(const ExitStatus &other) const
{
    return exited == other.exited && (exited ? code == other.code : signal == other.signal);
}

ExitStatus exited_with(int code)
{
    return ExitStatus{true, code, 0};
}

std::ostream &operator<<(std::ostream &out, const ExitStatus &status)
{
    if (status.exited) {
        return out << "exit status " << status.code;
    }
    return out << "killed by signal " << status.signal << " (" << strsignal(status.signal) << ")";
}

// --- Process -----------------------------------------------------------------

Process::Process(const std::string &path, const std::vector<std::string> &args, const Environment &env,
                 int inherited_fd)
{
    // Everything the child needs is prepared before fork: after it, only
    // async-signal-safe calls are allowed.
    std::vector<std::string> argument_strings{path};
    argument_strings.insert(argument_strings.end(), args.begin(), args.end());
    std::vector<char *> argv;
    argv.reserve(argument_strings.size() + 1);
    for (auto &a : argument_strings) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);

    std::vector<std::string> environment_strings;
    for (char **e = environ; *e != nullptr; ++e) {
        std::string entry = *e;
        std::string key = entry.substr(0, entry.find('='));
        if (env.count(key) == 0) {
            environment_strings.push_back(entry);
        }
    }
    for (const auto &[key, value] : env) {
        if (value) {
            environment_strings.push_back(key + "=" + *value);
        }
    }
    std::vector<char *> envp;
    envp.reserve(environment_strings.size() + 1);
    for (auto &e : environment_strings) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);

    int out_pipe[2], err_pipe[2];
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0 || pipe2(wake_fd_, O_CLOEXEC) != 0) {
        fail_system("pipe");
    }
    int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null_fd < 0) {
        fail_system("open /dev/null");
    }
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ < 0) {
        fail_system("fork");
    }
    if (pid_ == 0) {
        // Die with the test, so that no server or program outlives a crashed run.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) {
            _exit(127);
        }
        dup2(null_fd, STDIN_FILENO);
        dup2(out_pipe[1], STDOUT_FILENO);
        dup2(err_pipe[1], STDERR_FILENO);
        if (inherited_fd >= 0) {
            fcntl(inherited_fd, F_SETFD, 0);
        }
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    close(null_fd);
    close(out_pipe[1]);
    close(err_pipe[1]);
    out_fd_ = out_pipe[0];
    err_fd_ = err_pipe[0];
    reader_ = std::thread([this] { read_output(); });
}

Process::~Process()
{
    if (!status_) {
        kill(SIGKILL);
        int status = 0;
        if (wait4(pid_, &status, 0, &usage_) == pid_) {
            reap(status);
        }
    }
    if (reader_.joinable()) {
        reader_.join();
    }
    for (int fd : {out_fd_, err_fd_, wake_fd_[0], wake_fd_[1]}) {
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
        // children of its own that may still hold the pipes.
        int ready = poll(fds, 3, stopping ? 0 : -1);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            break;
        }
        if (fds[2].revents != 0) {
            stopping = true;
            fds[2].fd = -1;
        }
        for (int i = 0; i < 2; ++i) {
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

void Process::reap(int status)
{
    if (WIFEXITED(status)) {
        status_ = ExitStatus{true, WEXITSTATUS(status), 0};
    } else {
        status_ = ExitStatus{false, 0, WTERMSIG(status)};
    }
    char byte = 0;
    (void)!write(wake_fd_[1], &byte, 1);
    if (reader_.joinable()) {
        reader_.join();
    }
}

bool Process::running()
{
    if (status_) {
        return false;
    }
    int status = 0;
    if (wait4(pid_, &status, WNOHANG, &usage_) == pid_) {
        reap(status);
        return false;
    }
    return true;
}

std::optional<ExitStatus> Process::wait_exit(Duration timeout)
{
    wait_until([this] { return !running(); }, timeout);
    return status_;
}

void Process::kill(int signal)
{
    if (!status_) {
        ::kill(pid_, signal);
    }
}

ExitStatus Process::stop()
{
    kill(SIGTERM);
    if (!wait_exit(5s)) {
        kill(SIGKILL);
        wait_exit(5s);
    }
    return *status_;
}

std::string Process::out()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return out_;
}

std::string Process::err()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return err_;
}

namespace {

// The main thread's state: whether it is blocked in poll, and its CPU time so far.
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
            // Anything the server still had for the process is delivered by
            // the time this round trip returns; an idle thread did not wake.
            XSync(display, False);
            std::this_thread::sleep_for(10ms);
            return sample_main_thread(pid) == before;
        },
        timeout);
}

std::optional<pid_t> wait_for_child(const Process &process, Duration timeout)
{
    std::optional<pid_t> child;
    const std::string path =
        "/proc/" + std::to_string(process.pid()) + "/task/" + std::to_string(process.pid()) + "/children";
    wait_until(
        [&] {
            std::ifstream children(path);
            pid_t pid = 0;
            if (children >> pid) {
                child = pid;
            }
            return child.has_value();
        },
        timeout);
    return child;
}

std::vector<Request> requests_in_trace(const std::string &path)
{
    // Lines look like "000:<:0019: 48: Request(1): CreateWindow depth=0x18 ..." or
    // "000:<:0020: 24: GLX-Request(150,3): glXCreateContext context=...".
    std::vector<Request> requests;
    std::ifstream trace(path);
    for (std::string line; std::getline(trace, line);) {
        if (line.rfind("000:<:", 0) != 0) {
            continue;
        }
        size_t request = line.find("Request(");
        size_t colon = line.find("): ", request);
        size_t start = line.rfind(": ", request);
        if (request == std::string::npos || colon == std::string::npos || start == std::string::npos) {
            continue;
        }
        Request r;
        if (request > start + 2) {
            r.extension = line.substr(start + 2, request - start - 3);  // "GLX-" without its dash
        }
        std::string rest = line.substr(colon + 3);
        size_t space = rest.find(' ');
        r.name = rest.substr(0, space);
        std::string fields = space == std::string::npos ? "" : rest.substr(space + 1);
        // Atoms appear as 0xee("WM_PROTOCOLS"): keep the name alone.
        for (size_t at; (at = fields.find("(\"")) != std::string::npos;) {
            size_t number = fields.rfind("0x", at);
            size_t end = fields.find("\")", at + 2);
            if (number == std::string::npos || end == std::string::npos) {
                break;
            }
            fields.replace(number, end + 2 - number, fields.substr(at + 1, end - at));
        }
        r.fields = fields;
        requests.push_back(r);
    }
    return requests;
}

// --- Server ------------------------------------------------------------------

namespace {

// Writes an authority file with one entry that matches every display.
void write_authority_file(const std::string &path, const std::string &cookie)
{
    std::ofstream file(path, std::ios::binary);
    auto field = [&](const std::string &bytes) {
        file.put(static_cast<char>(bytes.size() >> 8)).put(static_cast<char>(bytes.size() & 0xff)) << bytes;
    };
    file.put('\xff').put('\xff');  // FamilyWild
    field("");                     // any address
    field("");                     // any display number
    field("MIT-MAGIC-COOKIE-1");
    field(cookie);
}

}  // namespace

namespace {

// X servers keep their sockets in /tmp/.X11-unix, which the first X server
// since boot creates. Xvfb does so itself; weston's XWayland does not, and
// weston crashes without it.
void make_socket_folder()
{
    const char *folder = "/tmp/.X11-unix";
    if (mkdir(folder, 01777) == 0) {
        chmod(folder, 01777);  // the umask may have taken bits away
    } else if (errno != EEXIST) {
        fail_system(std::string("mkdir ") + folder);
    }
}

}  // namespace

Server::Server(const ServerOptions &options) : options_(options)
{
    XSetErrorHandler(ignore_error);
    make_socket_folder();
    std::string cookie;
    if (options.wayland) {
        start_weston();
    } else {
        cookie = start_xvfb();
    }
    if (!cookie.empty()) {
        // Only this connection of the test's is given the cookie.
        std::string scheme = "MIT-MAGIC-COOKIE-1";
        XSetAuthorization(scheme.data(), static_cast<int>(scheme.size()), cookie.data(),
                          static_cast<int>(cookie.size()));
    }
    display_ = XOpenDisplay(name_.c_str());
    XSetAuthorization(nullptr, 0, nullptr, 0);
    if (display_ == nullptr) {
        fail("cannot connect to the X server on " + name_);
    }
    if (options.window_manager || options.compositor) {
        start_window_manager();
    }
    if (options.compositor) {
        start_compositor();
    }
}

std::string Server::start_xvfb()
{
    int display_pipe[2];
    if (pipe2(display_pipe, O_CLOEXEC) != 0) {
        fail_system("pipe");
    }
    std::vector<std::string> args{
        "-displayfd", std::to_string(display_pipe[1]), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"};
    args.insert(args.end(), options_.xvfb_args.begin(), options_.xvfb_args.end());
    std::string cookie;
    if (options_.require_cookie) {
        std::ifstream random("/dev/urandom", std::ios::binary);
        cookie.resize(16);
        random.read(cookie.data(), 16);
        auth_file_ = (std::filesystem::temp_directory_path() / ("xvfb-auth-" + std::to_string(getpid()))).string();
        write_authority_file(auth_file_, cookie);
        args.insert(args.end(), {"-auth", auth_file_});
    }
    server_ = std::make_unique<Process>(XVFB_PATH, args, Environment{}, display_pipe[1]);
    close(display_pipe[1]);

    // Xvfb writes its display number once it accepts clients.
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    pollfd fd{display_pipe[0], POLLIN, 0};
    while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        if (poll(&fd, 1, 100) > 0) {
            char buffer[32];
            ssize_t n = read(display_pipe[0], buffer, sizeof buffer);
            if (n <= 0) {
                break;
            }
            number.append(buffer, static_cast<size_t>(n));
        }
    }
    close(display_pipe[0]);
    if (number.find('\n') == std::string::npos) {
        fail("Xvfb did not start: " + server_->err());
    }
    name_ = ":" + number.substr(0, number.find('\n'));
    return cookie;
}

void Server::start_weston()
{
    if (std::string(WESTON_PATH).empty()) {
        fail("weston is not installed");
    }
    // A private runtime folder, with a desktop background of one plain colour
    // and no panel or animations, so that screenshots show windows and
    // nothing else.
    char runtime[] = "/tmp/weston-test-XXXXXX";
    if (mkdtemp(runtime) == nullptr) {
        fail_system("mkdtemp");
    }
    runtime_dir_ = runtime;
    wayland_socket_ = "wayland-test-" + std::to_string(getpid());
    const std::string config = runtime_dir_ + "/weston.ini";
    char colour[16];
    std::snprintf(colour, sizeof colour, "0xff%06x", wayland_background_colour);
    std::ofstream(config) << "[core]\nidle-time=0\n"
                          << "[shell]\nbackground-color=" << colour << "\npanel-position=none\nlocking=false\n"
                          << "animation=none\nclose-animation=none\nstartup-animation=none\nfocus-animation=none\n";
    server_ = std::make_unique<Process>(
        WESTON_PATH,
        std::vector<std::string>{"--config=" + config, "--backend=headless-backend.so", "--use-pixman", "--xwayland",
                                 "--socket=" + wayland_socket_, "--idle-time=0", "--debug"},
        Environment{{"XDG_RUNTIME_DIR", runtime_dir_}, {"WAYLAND_DISPLAY", std::nullopt}, {"DISPLAY", std::nullopt}});
    // weston names the display that XWayland will serve: "xserver listening on display :N".
    const std::string marker = "xserver listening on display ";
    if (!wait_until([&] { return server_->err().find(marker) != std::string::npos; }, 20s)) {
        fail("weston did not start XWayland: " + server_->err());
    }
    std::string log = server_->err();
    size_t at = log.find(marker) + marker.size();
    name_ = log.substr(at, log.find_first_of(" \n", at) - at);
}

Server::~Server()
{
    if (display_ != nullptr && server_->running()) {
        XCloseDisplay(display_);
    }
    compositor_.reset();
    window_manager_.reset();
    server_->stop();
    if (!auth_file_.empty()) {
        std::filesystem::remove(auth_file_);
    }
    if (!runtime_dir_.empty()) {
        std::filesystem::remove_all(runtime_dir_);
    }
    // xtrace leaves its proxy display's socket behind.
    for (const auto &display : traced_displays_) {
        std::filesystem::remove("/tmp/.X11-unix/X" + display.substr(1));
    }
}

void Server::kill()
{
    // The test's own connection would break too: let it go unused.
    server_->kill(SIGKILL);
    server_->wait_exit();
}

std::optional<ExitStatus> Server::wait_exit(Duration timeout) const
{
    return server_->wait_exit(timeout);
}

std::string Server::log() const
{
    return server_->err();
}

Window Server::root() const
{
    return DefaultRootWindow(display_);
}

void Server::sync() const
{
    XSync(display_, False);
}

bool Server::selection_owned(const std::string &selection) const
{
    return XGetSelectionOwner(display_, atom(selection)) != None;
}

void Server::start_window_manager()
{
    window_manager_ = start(OPENBOX_PATH, {"--sm-disable", "--config-file", OPENBOX_CONFIG});
    if (!wait_until([&] { return selection_owned("WM_S0"); }, 20s)) {
        fail("openbox did not take the screen: " + window_manager_->err());
    }
    // openbox can miss windows mapped just after it takes the screen: map
    // probes until it really manages one (reparents it into a frame).
    bool managed = wait_until(
        [&] {
            Window probe = XCreateSimpleWindow(display_, root(), 0, 0, 10, 10, 0, 0, 0);
            XMapWindow(display_, probe);
            sync();
            bool reparented = wait_until([&] { return parent_of(probe) != root(); }, 500ms);
            XDestroyWindow(display_, probe);
            sync();
            return reparented;
        },
        20s);
    if (!managed) {
        fail("openbox does not manage windows: " + window_manager_->err());
    }
}

void Server::start_compositor()
{
    compositor_ = start(PICOM_PATH, {"--backend", "xrender", "--config", "/dev/null"});
    if (!wait_until([&] { return selection_owned("_NET_WM_CM_S0"); }, 20s)) {
        fail("picom did not start compositing: " + compositor_->err());
    }
}

void Server::settle() const
{
    // The window manager and the compositor have handled all that was sent.
    for (const auto *process : {window_manager_.get(), compositor_.get()}) {
        if (process != nullptr) {
            wait_idle(process->pid(), display_);
        }
    }
}

std::unique_ptr<Process> Server::start(const std::string &path, const std::vector<std::string> &args,
                                       Environment env) const
{
    env.emplace("DISPLAY", name_);
    return std::make_unique<Process>(path, args, env);
}

std::unique_ptr<Process> Server::start_traced(const std::string &path, const std::string &log,
                                              const std::vector<std::string> &args, Environment env) const
{
    std::string proxy = unused_display_name();
    traced_displays_.push_back(proxy);
    std::vector<std::string> tracer_args{"-n", "-d", name_, "-D", proxy, "-o", log, "--", path};
    tracer_args.insert(tracer_args.end(), args.begin(), args.end());
    env.emplace("DISPLAY", name_);
    return std::make_unique<Process>(XTRACE_PATH, tracer_args, env);
}

ExitStatus Server::run(const std::string &program, const std::vector<std::string> &args) const
{
    auto process = start(program, args);
    auto status = process->wait_exit(20s);
    return status ? *status : process->stop();
}

std::vector<Window> Server::windows_of(pid_t pid) const
{
    // X-Resource tells which clients belong to a process (a program may open
    // more than one connection), and which XIDs each of them owns.
    XResClientIdSpec query{None, XRES_CLIENT_ID_PID_MASK};
    long count = 0;
    XResClientIdValue *values = nullptr;
    std::set<XID> bases;
    if (XResQueryClientIds(display_, 1, &query, &count, &values) == Success) {
        for (long i = 0; i < count; ++i) {
            // The client's id, the first member of the value, is its resource base.
            const auto &[id, length, value] = values[i];
            if (XResGetClientPid(&values[i]) == pid) {
                bases.insert(id.client);
            }
        }
        XResClientIdsDestroy(count, values);
    }
    std::vector<Window> result;
    if (bases.empty()) {
        return result;
    }
    int clients_count = 0;
    XResClient *clients = nullptr;
    XID mask = 0;
    // Unlike XResQueryClientIds, this one returns a non-zero Status on success.
    if (XResQueryClients(display_, &clients_count, &clients) != 0) {
        if (clients_count > 0) {
            mask = clients[0].resource_mask;  // the same for every client
        }
        XFree(clients);
    }
    // Walk the tree from the root; a client's top-level window comes before its children.
    std::vector<Window> pending{root()};
    while (!pending.empty()) {
        Window window = pending.back();
        pending.pop_back();
        if (window != root() && bases.count(window & ~mask) != 0) {
            result.push_back(window);
        }
        Window root_return, parent_return, *children = nullptr;
        unsigned int n = 0;
        if (XQueryTree(display_, window, &root_return, &parent_return, &children, &n) != 0) {
            for (unsigned int i = n; i > 0; --i) {
                pending.push_back(children[i - 1]);
            }
            XFree(children);
        }
    }
    return result;
}

std::optional<Window> Server::wait_for_window(const Process &process, Duration timeout) const
{
    std::optional<Window> window;
    wait_until(
        [&] {
            auto windows = windows_of(process.pid());
            if (!windows.empty()) {
                window = windows.front();
            }
            return window.has_value();
        },
        timeout);
    return window;
}

Atom Server::atom(const std::string &name) const
{
    return XInternAtom(display_, name.c_str(), False);
}

std::string Server::atom_name(Atom atom) const
{
    char *name = XGetAtomName(display_, atom);
    std::string result = name != nullptr ? name : "";
    XFree(name);
    return result;
}

namespace {

std::vector<std::string> names_of(const Server &server, Atom *atoms, int count)
{
    std::vector<std::string> names;
    names.reserve(static_cast<size_t>(std::max(count, 0)));
    for (int i = 0; i < count; ++i) {
        names.push_back(server.atom_name(atoms[i]));
    }
    XFree(atoms);
    return names;
}

}  // namespace

std::vector<std::string> Server::property_names(Window window) const
{
    int count = 0;
    Atom *properties = XListProperties(display_, window, &count);
    return names_of(*this, properties, count);
}

std::vector<std::string> Server::protocol_names(Window window) const
{
    int count = 0;
    Atom *protocols = nullptr;
    if (XGetWMProtocols(display_, window, &protocols, &count) == 0) {
        return {};
    }
    return names_of(*this, protocols, count);
}

bool Server::window_exists(Window window) const
{
    XWindowAttributes attributes;
    return XGetWindowAttributes(display_, window, &attributes) != 0;
}

bool Server::viewable(Window window) const
{
    XWindowAttributes attributes;
    return XGetWindowAttributes(display_, window, &attributes) != 0 && attributes.map_state == IsViewable;
}

std::pair<int, int> Server::root_position(Window window, int x, int y) const
{
    int root_x = 0, root_y = 0;
    Window child;
    XTranslateCoordinates(display_, window, root(), x, y, &root_x, &root_y, &child);
    return {root_x, root_y};
}

Window Server::parent_of(Window window) const
{
    Window root_return, parent = None, *children = nullptr;
    unsigned int n = 0;
    if (XQueryTree(display_, window, &root_return, &parent, &children, &n) != 0 && children != nullptr) {
        XFree(children);
    }
    return parent;
}

void Server::move_pointer(Window window, int x, int y) const
{
    if (options_.wayland) {
        // The compositor owns the pointer: XWayland without an input seat
        // does not take a moved pointer (Debian 12's crashes on it).
        return;
    }
    auto [root_x, root_y] = root_position(window, x, y);
    XTestFakeMotionEvent(display_, DefaultScreen(display_), root_x, root_y, CurrentTime);
    sync();
}

void Server::focus(Window window) const
{
    if (options_.wayland) {
        return;  // the compositor owns the keyboard focus
    }
    XSetInputFocus(display_, window, RevertToPointerRoot, CurrentTime);
    sync();
}

void Server::key(const std::string &keysym, const std::vector<std::string> &modifiers) const
{
    auto keycode = [&](const std::string &name) {
        KeyCode code = XKeysymToKeycode(display_, XStringToKeysym(name.c_str()));
        if (code == 0) {
            fail("no key for keysym " + name);
        }
        return code;
    };
    for (const auto &modifier : modifiers) {
        XTestFakeKeyEvent(display_, keycode(modifier), True, CurrentTime);
    }
    XTestFakeKeyEvent(display_, keycode(keysym), True, CurrentTime);
    XTestFakeKeyEvent(display_, keycode(keysym), False, CurrentTime);
    for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it) {
        XTestFakeKeyEvent(display_, keycode(*it), False, CurrentTime);
    }
    sync();
}

void Server::click(unsigned button) const
{
    // A window manager that grabs the button replays each press to the
    // window; given presses faster than any hand, openbox drops some.
    XTestFakeButtonEvent(display_, button, True, CurrentTime);
    sync();
    settle();
    XTestFakeButtonEvent(display_, button, False, CurrentTime);
    sync();
    settle();
}

void Server::send_key(Window window, const std::string &keysym) const
{
    XEvent event{};
    event.xkey.type = KeyPress;
    event.xkey.window = window;
    event.xkey.root = root();
    event.xkey.keycode = XKeysymToKeycode(display_, XStringToKeysym(keysym.c_str()));
    event.xkey.same_screen = True;
    XSendEvent(display_, window, True, KeyPressMask, &event);
    event.xkey.type = KeyRelease;
    XSendEvent(display_, window, True, KeyReleaseMask, &event);
    sync();
}

void Server::send_click(Window window, unsigned button) const
{
    XEvent event{};
    event.xbutton.type = ButtonPress;
    event.xbutton.window = window;
    event.xbutton.root = root();
    event.xbutton.button = button;
    event.xbutton.same_screen = True;
    XSendEvent(display_, window, True, ButtonPressMask, &event);
    event.xbutton.type = ButtonRelease;
    XSendEvent(display_, window, True, ButtonReleaseMask, &event);
    sync();
}

void Server::send_client_message(Window window, Atom type, int format, Atom first_word, Window window_field) const
{
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window_field != None ? window_field : window;
    event.xclient.message_type = type;
    event.xclient.format = format;
    // Both ends share one memory layout, so the receiver reads this first
    // word back from its data.l[0] whatever the format.
    event.xclient.data.l[0] = static_cast<long>(first_word);
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, window, False, NoEventMask, &event);
    sync();
}

std::optional<std::uint32_t> Server::pixel(Window window, int x, int y) const
{
    auto values = pixels(window, x, y, 1, 1);
    if (values.empty()) {
        return std::nullopt;
    }
    return values.front();
}

std::vector<std::uint32_t> Server::pixels(Window window, int x, int y, unsigned width, unsigned height) const
{
    std::vector<std::uint32_t> values;
    XImage *image = XGetImage(display_, window, x, y, width, height, AllPlanes, ZPixmap);
    if (image == nullptr) {
        return values;
    }
    values.reserve(static_cast<size_t>(width) * height);
    for (unsigned row = 0; row < height; ++row) {
        for (unsigned column = 0; column < width; ++column) {
            values.push_back(
                static_cast<std::uint32_t>(XGetPixel(image, static_cast<int>(column), static_cast<int>(row))));
        }
    }
    XDestroyImage(image);
    return values;
}

Window Server::create_backdrop(std::uint32_t rgb) const
{
    XSetWindowAttributes attributes{};
    attributes.background_pixel = rgb;  // the root visual is 24-bit TrueColor
    // On X, an unmanaged window over the whole screen, kept at the bottom.
    // weston places every window itself: there, one it maximizes.
    attributes.override_redirect = options_.wayland ? False : True;
    XWindowAttributes root_attributes;
    XGetWindowAttributes(display_, root(), &root_attributes);
    unsigned width = options_.wayland ? 640 : static_cast<unsigned>(root_attributes.width);
    unsigned height = options_.wayland ? 480 : static_cast<unsigned>(root_attributes.height);
    Window window = XCreateWindow(display_, root(), 0, 0, width, height, 0, CopyFromParent, InputOutput, CopyFromParent,
                                  CWBackPixel | CWOverrideRedirect, &attributes);
    if (options_.wayland) {
        // Maximized, and without the frame that weston would draw around it.
        Atom maximized[] = {atom("_NET_WM_STATE_MAXIMIZED_VERT"), atom("_NET_WM_STATE_MAXIMIZED_HORZ")};
        XChangeProperty(display_, window, atom("_NET_WM_STATE"), XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char *>(maximized), 2);
        long motif_hints[5] = {2, 0, 0, 0, 0};  // flags: decorations; decorations: none
        Atom hints = atom("_MOTIF_WM_HINTS");
        XChangeProperty(display_, window, hints, hints, 32, PropModeReplace,
                        reinterpret_cast<unsigned char *>(motif_hints), 5);
    }
    XMapWindow(display_, window);
    if (!options_.wayland) {
        XLowerWindow(display_, window);
    }
    sync();
    wait_until([&] { return viewable(window); });
    return window;
}

XWindowAttributes expect_own_top_level(const Server &server, Window window, int width, int height)
{
    Display *display = server.display();
    XWindowAttributes attributes{};
    EXPECT_NE(XGetWindowAttributes(display, window, &attributes), 0);
    EXPECT_EQ(server.parent_of(window), server.root());
    EXPECT_EQ(attributes.x, 0);
    EXPECT_EQ(attributes.y, 0);
    EXPECT_EQ(attributes.width, width);
    EXPECT_EQ(attributes.height, height);
    EXPECT_EQ(attributes.border_width, 0);
    EXPECT_EQ(attributes.c_class, InputOutput);
    EXPECT_NE(attributes.colormap, DefaultColormap(display, DefaultScreen(display)));
    EXPECT_NE(attributes.colormap, static_cast<Colormap>(None));
    return attributes;
}

void PrintTo(const CommandLine &command_line, std::ostream *out)
{
    *out << command_line.name;
}

std::vector<CommandLine> ignored_command_lines()
{
    return {
        {"ColourOption", {"-c", "red"}},
        {"RepeatedOptions", {"-c", "-c", "blue", "-c"}},
        {"UsualXOptions", {"--help", "-display", ":99", "-geometry", "1x1", "q"}},
        {"Junk", {"", "\xff\xfe junk", std::string(4096, 'x')}},
    };
}

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        lines.push_back(line);
    }
    return lines;
}

Image Server::screenshot() const
{
    Image image;
    if (!options_.wayland) {
        XWindowAttributes attributes;
        XGetWindowAttributes(display_, root(), &attributes);
        image.width = attributes.width;
        image.height = attributes.height;
        image.rgb = pixels(root(), 0, 0, static_cast<unsigned>(image.width), static_cast<unsigned>(image.height));
        for (auto &value : image.rgb) {
            value &= 0xffffff;
        }
        return image;
    }
    // weston-screenshooter writes a PNG into its working folder; ImageMagick
    // turns it into a PPM, which is simple to read.
    const std::string folder = runtime_dir_ + "/screenshot";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directory(folder);
    Process shooter("/bin/sh", {"-c", "cd \"$0\" && exec \"$1\"", folder, WESTON_SCREENSHOOTER_PATH},
                    {{"XDG_RUNTIME_DIR", runtime_dir_}, {"WAYLAND_DISPLAY", wayland_socket_}});
    if (!(shooter.wait_exit(20s) == exited_with(0))) {
        fail("weston-screenshooter failed: " + shooter.err());
    }
    std::string png;
    for (const auto &entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().extension() == ".png") {
            png = entry.path().string();
        }
    }
    const std::string ppm = folder + "/screen.ppm";
    Process convert(CONVERT_PATH, {png, "-depth", "8", "ppm:" + ppm});
    if (png.empty() || !(convert.wait_exit(20s) == exited_with(0))) {
        fail("cannot read weston's screenshot: " + convert.err());
    }
    std::ifstream file(ppm, std::ios::binary);
    std::string magic;
    int maximum = 0;
    file >> magic >> image.width >> image.height >> maximum;
    file.get();
    std::vector<unsigned char> bytes(static_cast<size_t>(image.width) * image.height * 3);
    file.read(reinterpret_cast<char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (magic != "P6" || maximum != 255 || !file) {
        fail("weston's screenshot is not an 8-bit PPM");
    }
    image.rgb.resize(bytes.size() / 3);
    for (size_t i = 0; i < image.rgb.size(); ++i) {
        image.rgb[i] = static_cast<std::uint32_t>(bytes[3 * i] << 16 | bytes[3 * i + 1] << 8 | bytes[3 * i + 2]);
    }
    return image;
}

std::string unused_display_name()
{
    // Xvfb -displayfd counts up from 0, so a high number stays free; starting
    // from one drawn from the process id keeps parallel tests apart.
    for (int number = 4000 + getpid() % 20000;; ++number) {
        std::string socket = "/tmp/.X11-unix/X" + std::to_string(number);
        std::string lock = "/tmp/.X" + std::to_string(number) + "-lock";
        struct stat info;
        if (stat(socket.c_str(), &info) != 0 && stat(lock.c_str(), &info) != 0) {
            return ":" + std::to_string(number);
        }
    }
}

std::optional<std::string> indirect_glx_fault()
{
    Server server(ServerOptions{{"+iglx"}});
    auto glxinfo = server.start(GLXINFO_PATH, {"-B"}, {{"LIBGL_ALWAYS_INDIRECT", "1"}});
    auto status = glxinfo->wait_exit(60s);
    if (!status) {
        fail("glxinfo -B, run indirectly, did not end within 60 s; it wrote: " + glxinfo->out() + glxinfo->err());
    }
    const bool indirect = glxinfo->out().find("direct rendering: No") != std::string::npos;
    if (*status == exited_with(0) && indirect && !server.wait_exit(0ms)) {
        return std::nullopt;
    }
    auto server_status = server.wait_exit(30s);
    if (!server_status) {
        std::ostringstream what;
        what << "glxinfo -B, run indirectly against Xvfb +iglx, ended with " << *status
             << (indirect ? "" : " without an indirect context")
             << " and the server runs on; glxinfo wrote: " << glxinfo->out() << glxinfo->err();
        fail(what.str());
    }
    // Xvfb's last words: "Fatal server error:", "Caught signal 11 ...".
    std::vector<std::string> words;
    for (auto line : lines_of(server.log())) {
        if (line.rfind("(EE)", 0) == 0) {
            line.erase(0, 4);
        }
        line.erase(0, line.find_first_not_of(' '));
        if (!line.empty()) {
            words.push_back(line);
        }
    }
    std::ostringstream reason;
    reason << "this platform does not serve indirect GLX: Xvfb +iglx went down (" << *server_status
           << ") under glxinfo -B run with LIBGL_ALWAYS_INDIRECT=1, which ended with " << *status << "; Xvfb said:";
    for (size_t i = words.size() > 3 ? words.size() - 3 : 0; i < words.size(); ++i) {
        reason << " \"" << words[i] << "\"";
    }
    return reason.str();
}

}  // namespace harness
