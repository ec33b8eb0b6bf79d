// A desktop to run the programs on, one kind chosen by name: an X server
// (Xvfb, or the Xwayland of weston or sway), the programs that make it a
// desktop (window manager, compositor), the test's connection to it and the
// input route it takes.
#pragma once

#include "connection.h"
#include "display_numbers.h"
#include "input.h"
#include "process.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace harness {

enum class DesktopKind {
    bare_x,         // Xvfb alone
    openbox,        // Xvfb with the openbox window manager
    openbox_picom,  // and the picom compositing manager
    weston,         // weston's XWayland, headless
    cwm,            // Xvfb with cwm, which reads a window's protocols once, when it takes it
    bspwm,          // Xvfb with bspwm, tiling, which reads them once too
    i3,             // Xvfb with i3, tiling
    xfwm4,          // Xvfb with xfwm4 and its own compositor
    sway,           // sway's Xwayland, headless
};

// Which X server a desktop runs.
enum class XServer {
    xvfb,
    weston,  // weston with its XWayland, which names the display
    sway,    // sway, run as an unprivileged user, with its Xwayland
};

// A program that makes the X server a desktop. It runs in a private home of
// the desktop's (HOME, XDG_CONFIG_HOME, XDG_CACHE_HOME, XDG_RUNTIME_DIR), so
// that nothing of the machine's is read and nothing is left behind. It is
// ready once it owns its selections, or, owning none, once it redirects the
// root's structure requests (it is the window manager); and, where asked,
// once it reparents a probe.
struct Companion {
    std::string name;  // for messages
    std::string path;
    std::vector<std::string> args;
    std::vector<std::string> selections;  // WM_S0, _NET_WM_CM_S0; none: a window manager without one
    bool reparents_probe = false;         // wait until it manages a window
    // A configuration file, copied into the private home's config folder and
    // named by "-c PATH" after the arguments; empty: none.
    std::string config;
    Environment env;  // on top of the private home
    // The child of the started program that does the work, by its name, where
    // the started one only runs it (dbus-run-session); empty: the program itself.
    std::string worker;
};

// Programs a desktop runs, by name, for the message when one is missing.
struct Tool {
    const char *name;
    const char *path;  // empty when not installed
};

// One kind of desktop: how it starts, how it is known ready, what it does
// with windows, how it closes one (or why it cannot) and how input reaches
// a window.
struct DesktopDescription {
    DesktopKind kind = DesktopKind::bare_x;
    std::string name;  // "bare-x", "openbox", "i3"...
    XServer server = XServer::xvfb;
    std::vector<Companion> companions;  // started in order once the server runs
    bool reparents = false;             // a window manager puts windows into frames
    bool composites = false;            // a compositor shows what lies beneath a transparent window
    InputRoute input = InputRoute::xtest;
    // The command that asks the desktop to close a window; empty when it cannot.
    std::function<std::vector<std::string>(Window)> close_command;
    std::string no_close;  // why it cannot close a window
    // The window manager gives windows a size of its own (tiling), instead of
    // the size the program asked for.
    bool sizes_windows = false;
    // Beneath the windows lies the desktop's own background, of
    // backdrop_colour; else the harness makes a backdrop window.
    bool own_background = false;
    // Where the desktop itself is known to leave a new window unmanaged now
    // and then, what is known of it; a case that meets it says so and skips.
    std::string may_leave_unmanaged;
    std::vector<Tool> tools;  // everything it runs, for installed()
};

// Every kind of desktop, in the order of DesktopKind.
const std::vector<DesktopDescription> &desktops();
const DesktopDescription &describe(DesktopKind kind);
// The desktop of a name; throws for an unknown one.
const DesktopDescription &desktop_named(const std::string &name);
// Whether the desktop's programs are installed (weston is optional, and
// the desktops that only the tests start), and the names of those that are not.
bool installed(const DesktopDescription &desktop);
std::string not_installed(const DesktopDescription &desktop);

// How the X server is set up, beyond what the desktop's kind says (Xvfb only).
struct ServerOptions {
    std::vector<std::string> xvfb_args;  // extra arguments for Xvfb
    bool require_cookie = false;         // admit only clients with a secret cookie (Xvfb -auth)
};

// The colour of the opaque window beneath the programs' in screenshots, and
// of weston's own background, which differs from it.
constexpr std::uint32_t backdrop_colour = 0x3366cc;
constexpr std::uint32_t wayland_background_colour = 0x205020;

// Whether two colours are alike within the few steps by which a compositor
// may shift one (picom shows 0x3366cc as 0x3366cd).
bool colours_near(std::uint32_t actual, std::uint32_t expected);

// A running desktop of one kind on a free display, with the test's own
// connection to it. It ends, with everything it started, when destroyed.
class Desktop {
public:
    explicit Desktop(DesktopKind kind = DesktopKind::bare_x, const ServerOptions &options = {});
    ~Desktop();
    Desktop(const Desktop &) = delete;
    Desktop &operator=(const Desktop &) = delete;

    const DesktopDescription &description() const { return description_; }
    const std::string &name() const { return name_; }  // the X display, ":N"
    Connection &x() const { return *x_; }
    // With ServerOptions::require_cookie: the secret cookie, and the authority
    // file that holds it for every display, for a client's XAUTHORITY.
    const std::string &cookie() const { return cookie_; }
    const std::string &authority_file() const { return auth_file_; }
    const Input &input() const { return *input_; }

    // Starts a program with DISPLAY naming this desktop, through a wrapper if given.
    std::unique_ptr<Process> start(const std::string &path, const std::vector<std::string> &args = {},
                                   Environment env = {}, const Wrapper &wrapper = {}) const;
    // The xtrace proxy as a wrapper: it logs the wrapped program's protocol to
    // `log`. The wrapper's process is the client the server sees, and ends
    // with the program's status.
    Wrapper tracer(const std::string &log) const;
    // Runs a helper program on this desktop (wmctrl, xdotool...) and returns its status.
    ExitStatus run(const std::string &program, const std::vector<std::string> &args) const;
    // The top-level window of a client process, once it has one.
    std::optional<Window> wait_for_window(const Process &process, Duration timeout = default_timeout) const;

    // Waits until the window manager and compositor, if any, sit idle.
    void settle() const;
    // Asks the desktop to close a window, as its close button would; the
    // status of its close command. Throws where the desktop cannot.
    ExitStatus close_window(Window window) const;
    // What the server and the desktop's programs wrote on standard error.
    std::string output() const;
    // Kills the X server at once, as a crash would.
    void kill();
    // Waits for the X server to end by itself, as when it crashes; nullopt
    // while it runs. The test's own connection is left unused once it has.
    std::optional<ExitStatus> wait_server_exit(Duration timeout = default_timeout);
    // What the X server alone wrote on standard error.
    std::string server_output() const;

    // An opaque window of one colour over the whole screen, beneath the
    // windows mapped after it.
    Window create_backdrop(std::uint32_t rgb) const;
    // The screen as the user sees it: the X root window's contents, or
    // under a Wayland compositor its own screenshot.
    Image screenshot() const;

private:
    std::string start_xvfb(const ServerOptions &options);
    void start_weston();
    void start_sway();
    // The desktop's private home, for its programs.
    void make_home();
    Environment home_environment() const;
    void start_companion(const Companion &companion);
    // Maps a probe window; whether the window manager puts it into a frame.
    bool manages_a_probe() const;
    Image weston_screenshot() const;
    Image sway_screenshot() const;
    // Ends the companions, each by its worker first, so that what the
    // worker's parent runs beside it (a D-Bus session) ends in its own way.
    void stop_companions();

    const DesktopDescription &description_;
    std::unique_ptr<Process> server_;
    std::vector<std::unique_ptr<Process>> companions_;
    std::vector<pid_t> workers_;  // of the companions
    std::unique_ptr<Connection> x_;
    std::unique_ptr<Input> input_;
    std::string name_, cookie_, auth_file_, runtime_dir_, wayland_socket_;
    std::string home_;        // the private home's folder; empty: none
    Environment tool_env_;    // for the helper programs that run() starts (sway's IPC socket)
    ino_t socket_inode_ = 0;  // of the server's socket file, to remove what a killed server leaves
    mutable std::vector<std::string> traced_displays_;
};

}  // namespace harness
