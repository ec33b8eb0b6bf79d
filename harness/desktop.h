// A running desktop, a row of the table of desktops (desktop_table.h) on a
// free display, with the test's connection to it.
#pragma once

#include "connection.h"
#include "dbus.h"
#include "desktop_table.h"
#include "input.h"
#include "process.h"
#include "temporary_folder.h"
#include "x_server.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace harness {

// Puts the backdrop on the screen.
void show_backdrop(const Connection &x, Backdrop backdrop);

// A running desktop of one kind on a free display, with the test's own
// connection to it. It ends, with everything it started, when destroyed.
class Desktop {
public:
    // `description` is a row of desktops().
    explicit Desktop(const DesktopDescription &description = desktop_named("bare-x"),
                     const ServerOptions &options = {});
    Desktop(DesktopDescription &&, const ServerOptions & = {}) = delete;
    ~Desktop();
    Desktop(const Desktop &) = delete;
    Desktop &operator=(const Desktop &) = delete;

    const DesktopDescription &description() const { return description_; }
    const std::string &name() const { return server_->display(); }  // the X display, ":N"
    Connection &x() const { return *x_; }
    // The secret cookie of its X server, and the private authority file that
    // holds it, for a client's XAUTHORITY; empty where the server cannot take
    // one (its row's without_cookie says how it refuses other users instead).
    const std::string &cookie() const { return server_->cookie(); }
    const std::string &authority_file() const { return server_->authority_file(); }
    // An authority file whose cookie the server's SECURITY extension holds
    // untrusted, as ssh -X gives one under
    // OpenSSH's default (xauth generate ... untrusted).
    std::string untrusted_authority_file() const;
    const Input &input() const { return *input_; }
    // The desktop's private home, which its own programs have as HOME.
    const std::string &home() const { return home_; }

    // Starts a program with DISPLAY naming this desktop, as its user would:
    // through ssh, where the desktop is reached so (its wrapper comes first).
    std::unique_ptr<Process> start(const std::string &path, StartOptions options = {}) const;
    // The xtrace proxy as a wrapper: it logs the wrapped program's protocol to
    // `log`. The wrapper's process is the client the server sees, and ends
    // with the program's status.
    Wrapper tracer(const std::string &log) const;
    // Runs a helper program on this desktop (wmctrl, xdotool...) and returns its status.
    ExitStatus run(const std::string &program, const std::vector<std::string> &args) const;
    // The top-level windows on the screen that stand for a program's: its
    // own, or the copies that the desktop's own client draws (xpra's).
    std::vector<Window> windows_of(const Process &program) const;
    // The top-level window of a client process, once it has one.
    Result<Window> wait_for_window(Process &process, Duration timeout = default_timeout) const;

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

    // An opaque backdrop of backdrop_colour beneath the windows mapped after
    // it, as the desktop takes one.
    void show_backdrop() const;
    // The screen as the user sees it: the X root window's contents, or
    // under a Wayland compositor its own screenshot; and where points of a
    // window lie on it (none where the window is not found there).
    Image screenshot() const;
    std::vector<Point> on_screen(Window window, const std::vector<Point> &points, const Image &screen) const;

private:
    // Starts one of the desktop's own programs or a helper here, with
    // DISPLAY naming this desktop.
    std::unique_ptr<Process> start_here(const std::string &path, StartOptions options) const;
    // The desktop's private home, for its programs, with its buses.
    void make_home();
    Environment home_environment() const;
    void start_buses();
    // The session bus starts services with the display and its cookie, and with what the
    // companions run with.
    void tell_the_session_bus() const;
    void start_companion(const Companion &companion);
    // Whether a started companion has come up as the desktop's; once it has
    // ended, at once, how it ended before (ended_before).
    Check companion_ready(const Companion &companion, Process &started, const Environment &env) const;
    // Whether a query of a companion's ends with status 0 within its deadline.
    Check answers(const std::vector<std::string> &query, const Environment &env) const;
    // Maps a probe window; whether the window manager puts it into a frame.
    bool manages_a_probe() const;
    // Ends the companions, each by its worker first, so that what the
    // worker's parent runs beside it (a D-Bus session) ends in its own way.
    void stop_companions();

    const DesktopDescription &description_;
    std::string clock_;            // ServerOptions::clock
    TemporaryFolder home_folder_;  // the private home, removed with all it holds
    std::string home_;             // its path
    // The daemons of the desktop's programs that left their groups, which
    // came to this process (adopt_orphans): ended once all else has gone, a
    // failed start included, and before the home goes.
    struct Orphans {
        std::string entry;  // in their environment: "HOME=" the home
        ~Orphans() { end_orphans(entry); }
    } orphans_;
    std::vector<std::unique_ptr<BusDaemon>> buses_;
    Environment bus_environment_;  // their addresses
    std::unique_ptr<XServer> server_;
    std::vector<std::unique_ptr<Process>> companions_;
    std::vector<pid_t> workers_;  // of the companions
    std::unique_ptr<Connection> x_;
    std::unique_ptr<Input> input_;
    mutable std::vector<std::string> traced_displays_;
    mutable std::string unsettled_;  // what settle() saw of programs that never sat idle
};

}  // namespace harness
