// The desktops to run the programs on: the table (desktop_table.cpp), one
// row a desktop, chosen by name. A row says which kind of X server it runs
// on (x_server.h), the programs that make it a desktop (window manager,
// compositor), its buses, how it closes a window and takes input, and what
// it is known to do wrong; and from it, what a desktop needs installed and
// whether it can run here. The running desktop is desktop.h's.
#pragma once

#include "input.h"
#include "process.h"
#include "screen.h"
#include "x_server.h"

#include <X11/X.h>

#include <map>
#include <string>
#include <variant>
#include <vector>

namespace harness {

// A program that makes the X server a desktop (a window manager, a
// compositor). It runs in a private home of
// the desktop's (HOME, XDG_CONFIG_HOME, XDG_CACHE_HOME, XDG_RUNTIME_DIR), so
// that nothing of the machine's is read and nothing is left behind. It is
// ready once it owns its selections, or, owning none, once it redirects the
// root's structure requests (it is the window manager); and, where asked,
// once it answers a query and once it reparents a probe.
struct Companion {
    std::string name{};  // for messages
    std::string path{};
    std::vector<std::string> args{};
    std::vector<std::string> selections{};  // WM_S0, _NET_WM_CM_S0; none: a window manager without one
    bool reparents_probe = false;           // wait until it manages a window
    // A command that ends with status 0 once the program has finished setting
    // up and handles what it is sent; empty: none.
    std::vector<std::string> ready_query{};
    // A configuration file, copied into the private home's config folder and
    // named by "-c PATH" after the arguments; empty: none.
    std::string config{};
    // Files written into the private home before it starts, by their paths
    // in it, with their contents.
    std::map<std::string, std::string> home_files{};
    Environment env{};  // on top of the private home; "~/" stands for the home's folder
    // The child of the started program that does the work, by its name, where
    // the started one only runs it (dbus-run-session); empty: the program itself.
    std::string worker{};
    // What it does on the desktop's session bus once it has taken its
    // selections, before it is ready (GNOME Shell leaves its overview).
    Check (*then)(const Environment &desktop) = nullptr;
    // Where it can deadlock as it starts: whether it has, so that the
    // running desktop starts it once more (StuckAtStart).
    bool (*stuck)(const Process &started) = nullptr;
    // The programs it needs beyond its own: its query's, the one it runs.
    std::vector<Tool> needs{};
};

// The D-Bus buses of the desktop's own that its programs need.
enum class Buses {
    none,
    session,
    // A session bus, and one in place of the system bus, which GNOME Shell
    // asks for the login manager's.
    session_and_system,
};

// A setting (gsettings) made on the desktop's session bus before anything
// of the desktop starts.
struct Setting {
    std::string schema{}, key{}, value{};
};

// What lies beneath the programs' windows in screenshots, of backdrop_colour.
enum class Backdrop {
    lowest_window,  // an unmanaged window over the screen, beneath the others
    // A window of the type "desktop", which the window manager keeps beneath
    // every other: where unmanaged windows are shown above managed ones (KWin,
    // GNOME Shell).
    desktop_window,
    // The desktop's own background, as its configuration sets it (weston's
    // and sway's): where a window of the harness's could meet the fault of
    // may_leave_unshown.
    own_background,
};

// How a desktop is asked to close a window, as its close button would: a
// program and its arguments for the window.
struct CloseCommand {
    Tool program{};
    std::vector<std::string> (*args)(Window window) = nullptr;
};
// wmctrl's close, which most window managers take (as the close request).
extern const CloseCommand wmctrl_close;
// A desktop's close command, or why it has none.
using Close = std::variant<CloseCommand, std::string>;

// What a desktop is known to do wrong, apart from what it is: each case
// that meets it says so.
struct Quirks {
    // The mouse button whose presses the desktop passes on to a window.
    unsigned click_button = Button1;
    // Where the desktop itself is known to leave a new window unshown now and
    // then, though its X window manager mapped it (WM_STATE normal), what is
    // known of it: a case that meets it (the window viewable, and never in
    // the window manager's list of clients or on the screen) says so and
    // skips. Any other unshown window fails its case.
    std::string may_leave_unshown{};
    // Where the desktop is known not to run under qemu's user-mode emulation
    // of another architecture, what is seen of it there: its cases skip.
    std::string fails_under_emulation{};
};

// Where a program is meant not to start on a desktop, whose server lacks
// what the program needs (untrusted X11 forwarding hides GLX): the line that
// the program writes on standard error then, an fnmatch(3) pattern; it ends
// with status 1. Empty: the program starts there.
struct Refusals {
    std::string glwindow{};
    std::string transparent{};
};

// One kind of desktop: how it starts, how it is known ready, what it does
// with windows, how it closes one (or why it cannot) and how input reaches
// a window.
struct DesktopDescription {
    std::string name{};  // "bare-x", "openbox", "i3"...: its Debian packages are its line in desktop_packages.txt
    ServerKind server = xvfb_server;
    Buses buses = Buses::none;
    std::vector<Setting> settings{};
    std::vector<Companion> companions{};  // started in order once the server runs
    bool reparents = false;               // a window manager puts windows into frames
    bool composites = false;              // a compositor shows what lies beneath a transparent window
    InputRoute input = InputRoute::xtest;
    Close close = wmctrl_close;
    // Whether the window manager gives windows a size of its own (tiling),
    // instead of the size the program asked for.
    Sizing sizing = Sizing::by_program;
    Backdrop backdrop = Backdrop::lowest_window;
    // The programs that are meant not to start there, and what each says.
    Refusals refuses{};
    // Where the screen shows copies of the programs' windows, which a client
    // of the desktop's own draws (xpra's), instead of the windows themselves:
    // why a case that acts on a program's own window is not offered.
    std::string shows_copies{};
    // Where its X server cannot take a secret cookie, why, and how other
    // local users' clients are refused all the same. Empty: the server
    // admits the holders of its cookie alone (Desktop::cookie()).
    std::string without_cookie{};
    Quirks quirks{};
};

// Every kind of desktop: the table, in desktop_table.cpp.
const std::vector<DesktopDescription> &desktops();
// The desktop of a name; throws for an unknown one.
const DesktopDescription &desktop_named(const std::string &name);
// Everything the desktop runs: its server's, its companions', its buses',
// its settings' and its close command's programs.
std::vector<Tool> tools_of(const DesktopDescription &desktop);
// Whether the desktop can run here: this release packages it, its programs
// are installed (weston is optional, and the desktops that only the tests
// start), and it is not known to fail under the emulator that runs them;
// else which release packages it, the names of the programs that are not
// installed with the packages and the command that bring them
// (desktop_packages.h), or what it does under the emulator.
Check runs_here(const DesktopDescription &desktop);

}  // namespace harness
