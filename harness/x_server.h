// The X server under a desktop, one kind to a file: a server of X.Org's
// code (DisplayFdServer), one reached through a program, or the Xwayland of
// a Wayland compositor (CompositorServer). Each file defines its kind's
// ServerKind, its start and the tools it needs, for the table of desktops,
// which declares the kinds it uses (desktop_table.cpp). A server starts on a
// free display, admits its own clients alone (those given its secret
// cookie, or where a kind cannot take one, as its row says, those of the
// local user it runs as), shows the screen as a user sees it, and stops
// with all it started, leaving no socket or lock file.
#pragma once

#include "connection.h"
#include "display_numbers.h"
#include "image.h"
#include "process.h"
#include "screen.h"
#include "temporary_folder.h"

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace harness {

// How the desktop is set up, beyond what its row says: its X server (Xvfb
// only), and its clock.
struct ServerOptions {
    std::vector<std::string> xvfb_args{};  // extra arguments for Xvfb
    // On the lowest free display number and with no lock file, as a user's
    // own Xvfb -displayfd, instead of a number that the harness reserves.
    bool lowest_free_number = false;
    // The time that the clocks of the desktop's own programs (its server, its
    // buses and companions, not the programs run on it) show, fixed, as
    // libfaketime's FAKETIME writes it ("2025-01-01 12:00:00"): the clock on
    // a panel is then the same in every screenshot. Their monotonic clocks,
    // which their timeouts follow, stay real. Empty: the real time.
    std::string clock{};
};

// What a server is started with: the options, and the desktop's private
// home (HOME, with .config, .cache and a runtime folder of mode 0700), in
// which a compositor runs.
struct ServerSetup {
    ServerOptions options{};
    std::string home{};
    Environment environment{};  // the home's, with the desktop's buses
};

class XServer {
public:
    virtual ~XServer();
    XServer(const XServer &) = delete;
    XServer &operator=(const XServer &) = delete;

    const std::string &display() const { return display_; }  // ":N"
    Process &process() const { return *process_; }
    // The secret cookie that clients must give, and the authority file that
    // holds it, for a client's XAUTHORITY (private: mode 0600 in a folder of
    // mode 0700), where the server asks for one; empty where it cannot.
    const std::string &cookie() const { return cookie_; }
    const std::string &authority_file() const { return authority_file_; }

    // Once the test's connection is made: waits until the server's own X
    // window manager, where it has one, manages windows.
    virtual void wait_ready(const Connection &x) const;
    // The processes that are the server's own window manager, whose being
    // idle says that it has handled what was sent.
    virtual std::vector<pid_t> window_managers() const;
    // What the desktop's helper programs need in their environment.
    virtual Environment tool_environment() const;
    // How the programs under test reach the server: directly (none), or
    // through a program that the server sees as the client (ssh).
    virtual Wrapper program_wrapper() const;
    // A word of the command that follows the wrapper, as the wrapper must be
    // given it: as is, or quoted for the shell that runs the command at the
    // other end (ssh joins the words with spaces).
    virtual std::string program_word(const std::string &word) const;
    // The display that the programs under test are given: this one, or
    // where the screen shows copies of their windows, the display of theirs.
    virtual std::string program_display() const;
    // The authority file for that display.
    virtual std::string program_authority_file() const;
    // What the server, and what runs beside it to serve the display, wrote
    // on standard error.
    virtual std::string log() const;
    // The windows on this display that stand for a process's: its own, or
    // those of the client that draws the copies of its windows (xpra's).
    virtual std::vector<Window> windows_standing_for(const Connection &x, pid_t pid) const;
    // The screen as the user sees it: the root window's contents, or a
    // Wayland compositor's own screenshot.
    virtual Image screenshot(const Connection &x) const;
    // Where points of a window lie on that screen.
    virtual std::vector<Point> on_screen(const Connection &x, Window window, const std::vector<Point> &points,
                                         const Image &screen) const;

protected:
    XServer() = default;
    // The server runs and serves the display.
    void started(std::unique_ptr<Process> process, const std::string &display);
    // Stops the server, once, and removes what a killed one left behind.
    void stop();
    // Makes a new secret cookie in an authority file of the server's own, in
    // a private folder, as `xauth -f FILE add :N . $(mcookie)` would, but of
    // the family "any host" and for any display number, which a client finds
    // under any host name (as in a namespace of its own) and by TCP too.
    void make_authority();
    std::string cookie_, authority_file_;

private:
    std::unique_ptr<TemporaryFolder> authority_folder_;  // goes after the server
    std::unique_ptr<Process> process_;
    std::string display_;
    ino_t socket_inode_ = 0;  // of the server's socket file
};

// A server of X.Org's code (Xvfb, Xephyr, Xvnc, Xorg) on a display number
// that the harness reserves: started with -displayfd, it writes the number
// once it accepts clients; with -auth, it admits the holders of its cookie
// alone.
class DisplayFdServer : public XServer {
protected:
    DisplayFdServer() = default;
    // Starts `program` (`name` for messages) with `args`, on the reserved
    // number, or without one on the lowest free number.
    void start_server(const std::string &name, const std::string &program, std::vector<std::string> args,
                      const Environment &env = {});
    // None: the lowest free number, with no lock file, as a user's own server.
    std::unique_ptr<DisplayReservation> reservation_ = std::make_unique<DisplayReservation>();
};

// Xvfb (xvfb.cpp): the virtual frame buffer of X.Org, with the options.
class Xvfb : public DisplayFdServer {
public:
    explicit Xvfb(const ServerOptions &options);
    ~Xvfb() override;
};

// A Wayland compositor with an Xwayland of its own, whose X window manager
// it is: ready once that owns its selections, the desktop's window manager
// when it settles, and ending its Xwayland itself, with its files.
class CompositorServer : public XServer {
public:
    ~CompositorServer() override;
    void wait_ready(const Connection &x) const override;
    std::vector<pid_t> window_managers() const override;

protected:
    // `name`, for messages: "sway"; `selections` that its X window manager owns.
    CompositorServer(std::string name, std::vector<std::string> selections);
    // Asks the compositor to end (SIGTERM to it alone, which ends its
    // Xwayland and removes its files; killed with its group it would leave
    // them), then stops it; for a subclass's destructor, before its own.
    void shut_down();
    // The display that a program the compositor runs writes into a file
    // once its Xwayland is up, by the DISPLAY it was given.
    static std::string display_written_to(const std::string &file, Process &compositor, const std::string &name);

private:
    std::string name_;
    std::vector<std::string> selections_;
};

// A program or file that a kind of server, or a desktop, needs: its name,
// for the message when it is missing, and its path (tool_paths.h), empty
// when it is not installed.
struct Tool {
    const char *name = "";
    const char *path = "";
};

// A kind of X server, for the desktop table: how it starts, and what it
// needs installed. Each is defined in its own file, and declared where the
// table's rows use it (desktop_table.cpp); Xvfb, the rows' default, here.
struct ServerKind {
    std::unique_ptr<XServer> (*start)(const ServerSetup &setup) = nullptr;
    std::span<const Tool> tools{};
};
// Xvfb, with the options.
extern const ServerKind xvfb_server;

// An Xvfb with the options, as a server of another kind runs one.
std::unique_ptr<XServer> start_xvfb(const ServerSetup &setup);

// The cookie of the first MIT-MAGIC-COOKIE-1 entry of an authority file.
std::string cookie_in(const std::string &authority_file);

}  // namespace harness
