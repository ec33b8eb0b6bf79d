// The test harness: a private X server, the program under test, real input
// through XTest, pixels read back from the server, and waiting with deadlines.
#pragma once

#include <X11/Xlib.h>
#include <sys/resource.h>
#include <sys/types.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace harness {

using namespace std::chrono_literals;
using Duration = std::chrono::milliseconds;
constexpr Duration default_timeout = 10s;

// Polls `condition` until it holds or the deadline passes; returns whether it held.
bool wait_until(const std::function<bool()> &condition, Duration timeout = default_timeout);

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

// A child process with its standard output and standard error captured.
// It is killed when the object goes out of scope.
class Process {
public:
    Process(const std::string &path, const std::vector<std::string> &args, const Environment &env = {},
            int inherited_fd = -1);
    ~Process();
    Process(const Process &) = delete;
    Process &operator=(const Process &) = delete;

    pid_t pid() const { return pid_; }
    bool running();
    // Waits for the process to end by itself; nullopt if it is still running at the deadline.
    std::optional<ExitStatus> wait_exit(Duration timeout = default_timeout);
    // Ends the process: SIGTERM, then SIGKILL if it does not go.
    ExitStatus stop();
    void kill(int signal);
    std::string out();
    std::string err();
    // What the process used, once it has ended: peak memory, CPU time.
    const rusage &usage() const { return usage_; }

private:
    void reap(int status);
    void read_output();
    pid_t pid_ = -1;
    std::optional<ExitStatus> status_;
    rusage usage_{};
    int out_fd_ = -1, err_fd_ = -1, wake_fd_[2] = {-1, -1};
    std::mutex mutex_;
    std::string out_, err_;
    std::thread reader_;
};

// Blocks until the process sits in its event wait with nothing left to do:
// its main thread is asleep in poll and has not run across a server round trip.
// Call it after the events of interest were sent and the server synced.
bool wait_idle(Process &process, Display *display, Duration timeout = default_timeout);
bool wait_idle(pid_t pid, Display *display, Duration timeout = default_timeout);

// The first child of a process, once it has one (the program that a tracer runs).
std::optional<pid_t> wait_for_child(const Process &process, Duration timeout = default_timeout);

// One request of the first client, as the xtrace protocol tracer logged it.
struct Request {
    std::string extension;  // empty for core requests
    std::string name;       // "CreateWindow", "glXCreateContext"...
    std::string fields;     // as the tracer writes them, with atoms shown by name alone: "WM_PROTOCOLS"
};
std::vector<Request> requests_in_trace(const std::string &path);

struct ServerOptions {
    std::vector<std::string> xvfb_args;  // extra arguments for Xvfb
    bool window_manager = false;         // run openbox
    bool compositor = false;             // run picom (needs the window manager)
    bool require_cookie = false;         // admit only clients with a secret cookie (Xvfb -auth)
    bool wayland = false;                // weston's XWayland instead of Xvfb (headless, no input seat)
};

// The colour of the opaque window beneath the programs' in screenshots, and
// of weston's own background, which differs from it.
constexpr std::uint32_t backdrop_colour = 0x3366cc;
constexpr std::uint32_t wayland_background_colour = 0x205020;

// An image of the screen, as RGB values.
struct Image {
    int width = 0, height = 0;
    std::vector<std::uint32_t> rgb;
    std::uint32_t at(int x, int y) const { return rgb[static_cast<size_t>(y) * width + x]; }
};

// A private Xvfb on a free display number, with the test's own connection to it.
class Server {
public:
    explicit Server(const ServerOptions &options = {});
    ~Server();
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;

    const std::string &name() const { return name_; }  // ":N"
    Display *display() const { return display_; }
    Window root() const;
    // Kills the X server at once, as a crash would.
    void kill();
    // Waits for the X server to end by itself, as when it crashes; nullopt
    // while it runs. The test's own connection is not used once it has ended.
    std::optional<ExitStatus> wait_exit(Duration timeout = default_timeout) const;
    // What the X server wrote on standard error.
    std::string log() const;
    bool wayland() const { return options_.wayland; }

    // Starts a program with DISPLAY naming this server.
    std::unique_ptr<Process> start(const std::string &path, const std::vector<std::string> &args = {},
                                   Environment env = {}) const;
    // Starts a program behind the xtrace proxy, which logs its protocol to `log`.
    // The process returned is the tracer's; it ends with the program's status.
    std::unique_ptr<Process> start_traced(const std::string &path, const std::string &log,
                                          const std::vector<std::string> &args = {}, Environment env = {}) const;
    // The top-level window of a client process, once it has one.
    std::optional<Window> wait_for_window(const Process &process, Duration timeout = default_timeout) const;
    std::vector<Window> windows_of(pid_t pid) const;

    void sync() const;
    // Waits until the window manager and compositor, if any, sit idle.
    void settle() const;
    Atom atom(const std::string &name) const;
    std::string atom_name(Atom atom) const;
    bool window_exists(Window window) const;
    // The names of a window's properties, and of the atoms in its WM_PROTOCOLS.
    std::vector<std::string> property_names(Window window) const;
    std::vector<std::string> protocol_names(Window window) const;
    bool viewable(Window window) const;
    Window parent_of(Window window) const;
    // Where a point of a window lies on the root window.
    std::pair<int, int> root_position(Window window, int x, int y) const;

    // Input through XTest, as a user's keyboard and mouse would give it.
    void move_pointer(Window window, int x, int y) const;
    void focus(Window window) const;
    void key(const std::string &keysym, const std::vector<std::string> &modifiers = {}) const;
    void click(unsigned button) const;

    // Input sent straight to a window (XSendEvent), where XTest cannot reach
    // it: XWayland without an input seat.
    void send_key(Window window, const std::string &keysym) const;
    void send_click(Window window, unsigned button) const;

    // A client message sent straight to the window's owner (XSendEvent).
    void send_client_message(Window window, Atom type, int format, Atom first_word, Window window_field = None) const;

    // Pixel values as the server holds them; nullopt where the window cannot be read.
    std::optional<std::uint32_t> pixel(Window window, int x, int y) const;
    std::vector<std::uint32_t> pixels(Window window, int x, int y, unsigned width, unsigned height) const;

    // Runs another helper program on this server (wmctrl, xdotool...) and returns its status.
    ExitStatus run(const std::string &program, const std::vector<std::string> &args) const;

    // An opaque window of one colour over the whole screen, beneath the
    // windows mapped after it.
    Window create_backdrop(std::uint32_t rgb) const;

    // The screen as the user sees it: the X root window's contents, or
    // under weston the compositor's own screenshot.
    Image screenshot() const;

private:
    std::string start_xvfb();
    void start_weston();
    void start_window_manager();
    void start_compositor();
    bool selection_owned(const std::string &selection) const;
    ServerOptions options_;
    std::unique_ptr<Process> server_, window_manager_, compositor_;
    std::string name_, auth_file_, runtime_dir_, wayland_socket_;
    mutable std::vector<std::string> traced_displays_;
    Display *display_ = nullptr;
};

// Expects what both programs' windows share as the server reports them before
// any window manager acts: a child of the root at (0, 0) of the given size,
// without border, InputOutput, with a colormap of its own. Returns the
// window's attributes for further checks.
XWindowAttributes expect_own_top_level(const Server &server, Window window, int width, int height);

// Command lines that the programs must ignore, each with a name for test output.
struct CommandLine {
    std::string name;
    std::vector<std::string> args;
};
void PrintTo(const CommandLine &command_line, std::ostream *out);
std::vector<CommandLine> ignored_command_lines();

// The lines of a text, without their newlines.
std::vector<std::string> lines_of(const std::string &text);

// A display name on which no server listens.
std::string unused_display_name();

// Whether this platform serves indirect GLX: Mesa's glxinfo, a known-good
// GLX client, runs with LIBGL_ALWAYS_INDIRECT=1 against a new Xvfb with
// +iglx. nullopt when it gets its indirect context and ends cleanly with the
// server still running; when the server goes down under it instead, what
// was seen, for a skip reason. Any other outcome fails the test.
std::optional<std::string> indirect_glx_fault();

}  // namespace harness
