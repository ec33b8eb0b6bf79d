#include "desktop_table.h"

#include "desktop_packages.h"
#include "emulation.h"
#include "failure.h"
#include "gnome.h"
#include "tool_paths.h"

#include <sstream>

namespace harness {

// The kinds of X server beside Xvfb, each defined in its own file.
// Xephyr, nested in an Xvfb of its own.
extern const ServerKind xephyr_server;
// TigerVNC's Xvnc, with no viewer.
extern const ServerKind xvnc_server;
// Xorg with the dummy video driver; and as xrdp's session server, with
// xorgxrdp. Both need root.
extern const ServerKind xorg_server;
extern const ServerKind xorgxrdp_server;
// An Xvfb with a cookie, which the programs reach through ssh -X (untrusted)
// or ssh -Y (trusted) and the harness's own sshd.
extern const ServerKind ssh_untrusted_server;
extern const ServerKind ssh_trusted_server;
// xpra: the programs' display is xpra's server's; the screen is an Xvfb
// from which xpra's client is attached.
extern const ServerKind xpra_server;
// weston, headless, with its XWayland, which names the display.
extern const ServerKind weston_server;
// sway, headless, run as an unprivileged user, with its Xwayland.
extern const ServerKind sway_server;
// KWin's Wayland session in a window on an Xvfb of its own, with its Xwayland.
extern const ServerKind kwin_wayland_server;
// GNOME Shell's headless Wayland session, with its Xwayland.
extern const ServerKind gnome_shell_server;

namespace {

std::string hex_id(Window window)
{
    std::ostringstream id;
    id << "0x" << std::hex << window;
    return id.str();
}

std::vector<std::string> wmctrl_close_args(Window window)
{
    return {"-i", "-c", hex_id(window)};
}

// i3's and sway's own close of a window, as their kill binding gives it:
// WM_DELETE_WINDOW to a window that takes part in the protocol.
std::vector<std::string> kill_by_id(Window window)
{
    return {"[id=" + std::to_string(window) + "] kill"};
}
const CloseCommand i3_close{.program = {.name = "i3-msg", .path = tools::i3_msg}, .args = kill_by_id};
const CloseCommand sway_close{.program = {.name = "swaymsg", .path = tools::swaymsg}, .args = kill_by_id};

const Companion openbox{.name = "openbox",
                        .path = tools::openbox,
                        .args = {"--sm-disable", "--config-file", tools::openbox_config},
                        .selections = {"WM_S0"},
                        .reparents_probe = true};
const Companion picom{.name = "picom",
                      .path = tools::picom,
                      .args = {"--backend", "xrender", "--config", "/dev/null"},
                      .selections = {"_NET_WM_CM_S0"}};
// cwm and bspwm own no WM_S0; with the private home cwm reads no ~/.cwmrc
// and keeps its defaults.
const Companion cwm{.name = "cwm", .path = tools::cwm};
// bspwm with its defaults (a border of 1, gaps of 6): a configuration, which
// it runs once it has taken the screen, could resize windows it already
// manages. Without one it says "Couldn't execute the configuration file."
// Its socket in the private home. It redirects the root's structure requests
// before it sets up its monitors and desktops, and an event that reaches it
// while it waits for a reply there stays in its queue unhandled until the
// next event comes: a window mapped then is never managed. It answers on its
// socket only once it is in its main loop. Its SIGCHLD handler, without
// SA_RESTART, can break off its read of a query as its configuration's child
// ends, and the query is then never answered: each try has a deadline.
const Companion bspwm{.name = "bspwm",
                      .path = tools::bspwm,
                      .ready_query = {tools::bspc, "query", "-D"},
                      .env = {{"BSPWM_SOCKET", "~/bspwm-socket"}},
                      .needs = {{.name = "bspc", .path = tools::bspc}}};
// fluxbox owns no WM_S0. It writes its default configuration into the
// private home, but for the overlay, which keeps its style from setting the
// background: the style's would have fbsetbg run a viewer that is not there,
// and show its error in a window.
const Companion fluxbox{.name = "fluxbox",
                        .path = tools::fluxbox,
                        .reparents_probe = true,
                        .home_files = {{".fluxbox/overlay", "background: none\n"}}};
// No log in shared memory (/dev/shm), its sockets in the private runtime folder.
const Companion i3{
    .name = "i3", .path = tools::i3, .args = {"--shmlog-size=0"}, .selections = {"WM_S0"}, .config = tools::i3_config};
// xfwm4 takes its settings from xfconfd, which its private D-Bus session
// starts; no accessibility bus (NO_AT_BRIDGE), which would outlive the session.
const Companion xfwm4{.name = "xfwm4",
                      .path = tools::dbus_run_session,
                      .args = {"--", tools::xfwm4, "--compositor=on", "--vblank=off"},
                      .selections = {"WM_S0", "_NET_WM_CM_S0"},
                      .env = {{"NO_AT_BRIDGE", "1"}},
                      .worker = "xfwm4",
                      .needs = {{.name = "xfwm4", .path = tools::xfwm4}}};

// KWin on X, with what KWin asks of the session bus: Qt on X.
const Companion kwin_x11{.name = "kwin_x11",
                         .path = tools::kwin_x11,
                         .args = {"--replace"},
                         .selections = {"WM_S0", "_NET_WM_CM_S0"},
                         .env = {{"QT_QPA_PLATFORM", "xcb"}}};
// GNOME Shell as the X window and compositing manager of an Xvfb.
const Companion gnome_shell_x11{.name = "gnome-shell",
                                .path = tools::gnome_shell,
                                .args = {"--x11", "--replace"},
                                .selections = {"WM_S0", "_NET_WM_CM_S0"},
                                .env = {{"XDG_SESSION_TYPE", "x11"}},
                                .then = leave_overview,
                                .stuck = stuck_in_a_fork};
// GNOME Shell without its animations, which would draw windows on their way,
// and without the notices it shows a session run by root, which could lie
// over a window.
const std::vector<Setting> gnome_settings{
    {.schema = "org.gnome.desktop.interface", .key = "enable-animations", .value = "false"},
    {.schema = "org.gnome.desktop.notifications", .key = "show-banners", .value = "false"}};
// What weston and sway of Debian 13 are known to do now and then with a new
// X window that draws nothing more once mapped: their logs show it.
const char weston_leaves_unshown[] =
    "weston's X window manager mapped the window in its frame, but weston never showed the frame: weston "
    "14.0.2 (Debian 13) lets Xwayland commit a frame window's buffers once it has drawn the frame, before it "
    "has paired the window with its surface (its xwm-wm-x11 log and WAYLAND_DEBUG=server show the "
    "surface's set_serial, attach and commit before the WL_SURFACE_SERIAL message); Xwayland then waits for "
    "a frame callback that weston sends only to a surface it shows, and a window that draws nothing more is "
    "never shown; weston 10 (Debian 12) was never seen to";
const char sway_leaves_unshown[] =
    "sway's X window manager mapped the window, but sway never showed it: sway 1.10.1 (wlroots 0.18.2, "
    "Debian 13) shows an X window once Xwayland commits a buffer to its surface after the X window manager "
    "has paired the surface with the window; where Xwayland's first buffer comes before the pairing "
    "(sway's log shows the surface's set_serial, attach and commit before the X window manager reads the "
    "window's WM_STATE), Xwayland waits for a frame callback that sway sends only to a surface it shows, and "
    "a window that draws nothing more is never shown; sway 1.7 (Debian 12) was never seen to";

// A row with openbox and picom, and the frames and compositing they give
// it: openbox-picom's, and that of every kind of X server but Xvfb, so that
// what differs there is the server's alone.
DesktopDescription with_openbox_and_picom(DesktopDescription row)
{
    row.companions = {openbox, picom};
    row.reparents = true;
    row.composites = true;
    return row;
}

// Most desktops run on an Xvfb, take XTest input, and have a window manager
// that takes wmctrl's close command: each row says where it differs, and
// rows that share a reason stand together under a comment that gives it.
// NOLINTNEXTLINE(readability-function-size): the table, one row a desktop, reads best whole
std::vector<DesktopDescription> all_desktops()
{
    return {
        {.name = "bare-x", .close = "a bare X server has no window manager to close windows"},
        {.name = "openbox", .companions = {openbox}, .reparents = true},
        with_openbox_and_picom({.name = "openbox-picom"}),
        {.name = "weston",
         .server = weston_server,
         .reparents = true,
         .composites = true,
         .input = InputRoute::sent_events,
         .close = "weston's headless backend has no input seat, so nothing can press the close button of the frames "
                  "it draws, and its X window manager takes no close command",
         .backdrop = Backdrop::own_background,
         .without_cookie = "weston starts its Xwayland with no authority file; that Xwayland admits the clients of "
                           "the local user who runs it (root) alone",
         .quirks = {.may_leave_unshown = weston_leaves_unshown}},
        {.name = "cwm", .companions = {cwm}},
        {.name = "fluxbox", .companions = {fluxbox}, .reparents = true},
        {.name = "bspwm", .companions = {bspwm}, .sizing = Sizing::by_window_manager},
        {.name = "i3", .companions = {i3}, .reparents = true, .close = i3_close, .sizing = Sizing::by_window_manager},
        {.name = "xfwm4",
         .companions = {xfwm4},
         .reparents = true,
         .composites = true,
         .backdrop = Backdrop::desktop_window},
        // Every X window is tiled over the whole output; XTest reaches the
        // windows through this Xwayland, which has sway's seat.
        {.name = "sway",
         .server = sway_server,
         .composites = true,
         .close = sway_close,
         .sizing = Sizing::by_window_manager,
         .backdrop = Backdrop::own_background,
         .without_cookie = "sway starts its Xwayland with no authority file; that Xwayland admits the clients of "
                           "the user who runs sway (nobody, as sway refuses root) and root, whom nobody lets in "
                           "(xhost +si:localuser:root), alone",
         .quirks = {.may_leave_unshown = sway_leaves_unshown}},
        {.name = "kwin-x11",
         .buses = Buses::session,
         .companions = {kwin_x11},
         .reparents = true,
         .composites = true,
         .input = InputRoute::xtest_focus_by_window_manager,
         .backdrop = Backdrop::desktop_window},
        {.name = "kwin",
         .server = kwin_wayland_server,
         .buses = Buses::session,
         .reparents = true,
         .composites = true,
         .input = InputRoute::xtest_focus_by_window_manager,
         .backdrop = Backdrop::desktop_window,
         .quirks = {.fails_under_emulation = "KWin on Wayland never starts its Xwayland there: it says "
                                             "\"QSocketNotifier: Invalid socket\", with a number in the millions"}},
        {.name = "gnome",
         .server = gnome_shell_server,
         .buses = Buses::session_and_system,
         .settings = gnome_settings,
         .reparents = true,
         .composites = true,
         .backdrop = Backdrop::desktop_window},
        // GNOME Shell 48 on X keeps passive grabs of buttons 1 to 3 on every
        // window, and now and then replays no XTest press through them (none
        // reaches the window); the wheel's steps pass.
        {.name = "gnome-x11",
         .buses = Buses::session_and_system,
         .settings = gnome_settings,
         .companions = {gnome_shell_x11},
         .reparents = true,
         .composites = true,
         .backdrop = Backdrop::desktop_window,
         .quirks = {.click_button = Button4}},
        // Xorg itself, headless, and as the server of an xrdp session;
        // Xephyr, nested in an Xvfb; TigerVNC's Xvnc.
        with_openbox_and_picom({.name = "xorg", .server = xorg_server}),
        with_openbox_and_picom({.name = "xrdp", .server = xorgxrdp_server}),
        with_openbox_and_picom({.name = "xephyr", .server = xephyr_server}),
        with_openbox_and_picom({.name = "xvnc", .server = xvnc_server}),
        // ssh -X and ssh -Y. Untrusted forwarding hides GLX, and glwindow says so.
        with_openbox_and_picom(
            {.name = "ssh-x",
             .server = ssh_untrusted_server,
             .refuses = {.glwindow =
                             "glwindow: no GLX extension visible to this client on display \"localhost:*\": "
                             "untrusted X11 forwarding (ssh -X) hides GLX, if the server has it; log in with ssh -Y"}}),
        with_openbox_and_picom({.name = "ssh-y", .server = ssh_trusted_server}),
        // Debian 13 does not package xpra: there the row is not installed.
        with_openbox_and_picom(
            {.name = "xpra",
             .server = xpra_server,
             .shows_copies = "the screen shows xpra's copies of the programs' windows; destroyed, a copy ends xpra's "
                             "client, not the program"}),
    };
}

}  // namespace

// openbox, like most, turns it into the WM_DELETE_WINDOW request.
constinit const CloseCommand wmctrl_close{.program = {.name = "wmctrl", .path = tools::wmctrl},
                                          .args = wmctrl_close_args};

const std::vector<DesktopDescription> &desktops()
{
    static const std::vector<DesktopDescription> all = all_desktops();
    return all;
}

const DesktopDescription &desktop_named(const std::string &name)
{
    for (const auto &desktop : desktops()) {
        if (desktop.name == name) {
            return desktop;
        }
    }
    fail("no desktop named " + name);
}

std::vector<Tool> tools_of(const DesktopDescription &desktop)
{
    std::vector<Tool> tools(desktop.server.tools.begin(), desktop.server.tools.end());
    for (const auto &companion : desktop.companions) {
        tools.push_back({.name = companion.name.c_str(), .path = companion.path.c_str()});
        tools.insert(tools.end(), companion.needs.begin(), companion.needs.end());
    }
    if (desktop.buses != Buses::none) {
        tools.insert(tools.end(), {{.name = "dbus-daemon", .path = tools::dbus_daemon},
                                   {.name = "dbus-update-activation-environment",
                                    .path = tools::dbus_update_activation_environment}});
    }
    if (!desktop.settings.empty()) {
        tools.push_back({.name = "gsettings", .path = tools::gsettings});
    }
    if (const auto *close = std::get_if<CloseCommand>(&desktop.close)) {
        tools.push_back(close->program);
    }
    return tools;
}

Check runs_here(const DesktopDescription &desktop)
{
    if (auto packaged = packaged_here(desktop.name); !packaged) {
        return packaged;
    }
    std::string missing;
    for (const auto &tool : tools_of(desktop)) {
        if (std::string(tool.path).empty()) {
            missing += (missing.empty() ? "" : ", ") + std::string(tool.name);
        }
    }
    if (!missing.empty()) {
        return not_yet(missing + " not installed; " + how_to_install(desktop.name));
    }
    if (const auto &fault = desktop.quirks.fails_under_emulation; !fault.empty()) {
        if (const auto &qemu = emulator()) {
            return not_yet("under the emulator " + *qemu + ": " + fault);
        }
    }
    return holds();
}

}  // namespace harness
