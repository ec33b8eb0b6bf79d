#include "desktop.h"

#include "desktop_packages.h"
#include "display_numbers.h"
#include "failure.h"
#include "idle.h"
#include "tool_paths.h"

#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace harness {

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

// Most desktops run on an Xvfb, take XTest input, and have a window manager
// that takes wmctrl's close command: each row says where it differs. First
// the small window managers and compositors, and the two Wayland
// compositors that are nothing else; then KWin and GNOME Shell, each on X
// and on Wayland, with a session bus of their own (they show unmanaged
// windows above managed ones: the backdrop is a desktop window; KWin keeps
// the focus from other clients, and gives it as a pager asks); then X
// servers other than Xvfb, and X11 forwarding, as people meet them when they
// run the programs far from their own screen, each with openbox and picom.
// NOLINTNEXTLINE(readability-function-size): the table, one row a desktop, reads best whole
std::vector<DesktopDescription> all_desktops()
{
    return {
        {.name = "bare-x", .close = "a bare X server has no window manager to close windows"},
        {.name = "openbox", .companions = {openbox}, .reparents = true},
        {.name = "openbox-picom", .companions = {openbox, picom}, .reparents = true, .composites = true},
        {.name = "weston",
         .server = weston_server,
         .reparents = true,
         .composites = true,
         .input = InputRoute::sent_events,
         .close = "weston's headless backend has no input seat, so nothing can press the close button of the frames "
                  "it draws, and its X window manager takes no close command",
         .backdrop = Backdrop::own_background,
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
        {.name = "xorg", .server = xorg_server, .companions = {openbox, picom}, .reparents = true, .composites = true},
        {.name = "xrdp",
         .server = xorgxrdp_server,
         .companions = {openbox, picom},
         .reparents = true,
         .composites = true},
        {.name = "xephyr",
         .server = xephyr_server,
         .companions = {openbox, picom},
         .reparents = true,
         .composites = true},
        {.name = "xvnc", .server = xvnc_server, .companions = {openbox, picom}, .reparents = true, .composites = true},
        // ssh -X and ssh -Y. Untrusted forwarding hides GLX, and glwindow says so.
        {.name = "ssh-x",
         .server = ssh_untrusted_server,
         .companions = {openbox, picom},
         .reparents = true,
         .composites = true,
         .refuses = {.glwindow =
                         "glwindow: no GLX extension visible to this client on display \"localhost:*\": "
                         "untrusted X11 forwarding (ssh -X) hides GLX, if the server has it; log in with ssh -Y"}},
        {.name = "ssh-y",
         .server = ssh_trusted_server,
         .companions = {openbox, picom},
         .reparents = true,
         .composites = true},
        // Debian 13 does not package xpra: there the row is not installed.
        {.name = "xpra",
         .server = xpra_server,
         .companions = {openbox, picom},
         .reparents = true,
         .composites = true,
         .shows_copies = "the screen shows xpra's copies of the programs' windows; destroyed, a copy ends xpra's "
                         "client, not the program"},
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

Desktop::Desktop(const DesktopDescription &description, const ServerOptions &options)
    : description_(description), home_folder_("desktop-home"), home_(home_folder_.path())
{
    if (auto ready = runs_here(description_); !ready) {
        fail("cannot start " + description_.name + ": " + ready.seen());
    }
    make_socket_folder();
    make_home();
    start_buses();
    server_ = description_.server.start({.options = options, .home = home_, .environment = home_environment()});
    try {
        x_ = std::make_unique<Connection>(name(), cookie());
    } catch (const std::exception &error) {
        fail(std::string(error.what()) + "; " + description_.name + "'s server wrote: " + server_output());
    }
    input_ = make_input(description_.input, *x_, [this] { settle(); });
    server_->wait_ready(*x_);
    tell_the_session_bus();
    for (const auto &companion : description_.companions) {
        start_companion(companion);
    }
}

void Desktop::start_buses()
{
    if (description_.buses == Buses::none) {
        return;
    }
    buses_.push_back(std::make_unique<BusDaemon>("session", home_environment()));
    bus_environment_["DBUS_SESSION_BUS_ADDRESS"] = buses_.back()->address();
    if (description_.buses == Buses::session_and_system) {
        buses_.push_back(std::make_unique<BusDaemon>("system", home_environment()));
        bus_environment_["DBUS_SYSTEM_BUS_ADDRESS"] = buses_.back()->address();
    }
    // gsettings has the session bus start dconf, which keeps the settings in
    // the private home.
    for (const auto &setting : description_.settings) {
        Process gsettings(tools::gsettings,
                          {.args = {"set", setting.schema, setting.key, setting.value}, .env = home_environment()});
        if (gsettings.wait_exit() != exited_with(0)) {
            fail("gsettings set " + setting.schema + " " + setting.key + " failed: " + gsettings.err());
        }
    }
}

void Desktop::tell_the_session_bus() const
{
    if (description_.buses == Buses::none) {
        return;
    }
    std::vector<std::string> variables{"DISPLAY=" + name()};
    for (const auto &companion : description_.companions) {
        for (const auto &[variable, value] : companion.env) {
            if (value) {
                variables.push_back(variable + "=" + *value);
            }
        }
    }
    Process update(tools::dbus_update_activation_environment, {.args = variables, .env = home_environment()});
    if (update.wait_exit() != exited_with(0)) {
        fail("dbus-update-activation-environment failed: " + update.err());
    }
}

void Desktop::make_home()
{
    // Open to the unprivileged user that sway runs as; its runtime folder is
    // its own alone, as Wayland wants it.
    std::filesystem::permissions(home_, std::filesystem::perms(0755));
    for (const char *sub : {"/.config", "/.cache", "/.local", "/.local/share", "/.local/state", "/runtime"}) {
        std::filesystem::create_directory(home_ + sub);
    }
    std::filesystem::permissions(home_ + "/runtime", std::filesystem::perms::owner_all);
}

Environment Desktop::home_environment() const
{
    Environment home{{"HOME", home_},
                     {"XDG_CONFIG_HOME", home_ + "/.config"},
                     {"XDG_CACHE_HOME", home_ + "/.cache"},
                     {"XDG_DATA_HOME", home_ + "/.local/share"},
                     {"XDG_STATE_HOME", home_ + "/.local/state"},
                     {"XDG_RUNTIME_DIR", home_ + "/runtime"}};
    home.insert(bus_environment_.begin(), bus_environment_.end());
    return home;
}

void Desktop::start_companion(const Companion &companion)
{
    Environment env = home_environment();
    for (const auto &[variable, value] : companion.env) {
        env[variable] = value && value->rfind("~/", 0) == 0 ? home_ + value->substr(1) : value;
    }
    std::vector<std::string> args = companion.args;
    if (!companion.config.empty()) {
        const std::string config = home_ + "/.config/" + std::filesystem::path(companion.config).filename().string();
        std::filesystem::copy_file(companion.config, config);
        std::filesystem::permissions(config, std::filesystem::perms(0644));
        args.insert(args.end(), {"-c", config});
    }
    for (const auto &[file, contents] : companion.home_files) {
        const std::filesystem::path path = home_ + "/" + file;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path) << contents;
    }
    for (const auto &selection : companion.selections) {
        x_->watch_selection(selection);
    }
    auto process = once_more_if_stuck([&] {
        auto started = start_here(companion.path, {.args = args, .env = env});
        if (auto ready = companion_ready(companion, *started, env); !ready) {
            // Once it has ended, what was seen says how, with its output.
            const std::string what =
                ready.done() ? ready.seen() : companion.name + " " + ready.seen() + ": " + started->err();
            if (companion.stuck != nullptr && companion.stuck(*started)) {
                throw StuckInAFork(what);
            }
            fail(what);
        }
        return started;
    });
    pid_t worker = process->pid();
    if (!companion.worker.empty()) {
        auto found = process_named(process->pid(), companion.worker);
        if (!found) {
            fail(companion.name + ": no process " + companion.worker + " under " + companion.path);
        }
        worker = *found;
    }
    workers_.push_back(worker);
    companions_.push_back(std::move(process));
}

Check Desktop::companion_ready(const Companion &companion, Process &started, const Environment &env) const
{
    // Each wait ends as soon as the companion has ended.
    const auto while_it_runs = [&](const std::string &awaited, std::function<bool()> condition,
                                   const std::string &otherwise) {
        return unless_ended(started, companion.name, awaited, std::move(condition), otherwise);
    };
    for (const auto &selection : companion.selections) {
        if (auto taken = x_->wait_for_result<std::monostate>(while_it_runs(
                "it took " + selection, [&] { return x_->selection_owned(selection); }, "did not take " + selection));
            !taken) {
            return taken;
        }
    }
    // No event tells that a client has taken the redirect: the wait rechecks.
    if (companion.selections.empty()) {
        if (auto taken = x_->wait_for_result<std::monostate>(while_it_runs(
                "it took the screen's window management", [&] { return x_->root_redirected(); },
                "did not take the screen's window management"));
            !taken) {
            return taken;
        }
    }
    if (!companion.ready_query.empty()) {
        if (auto answered = wait_for_result<std::monostate>(
                unless_ended<std::monostate>(started, companion.name, "it answered " + companion.ready_query.front(),
                                             [&] { return answers(companion.ready_query, env); }));
            !answered) {
            return answered;
        }
    }
    if (companion.then != nullptr) {
        if (auto done = companion.then(env); !done) {
            return done;
        }
    }
    // openbox can miss windows mapped just after it takes the screen: map
    // probes until it really manages one.
    if (companion.reparents_probe) {
        if (auto managed = wait_for_result<std::monostate>(while_it_runs(
                "it managed a window", [&] { return manages_a_probe(); }, "does not manage windows"));
            !managed) {
            return managed;
        }
    }
    return holds();
}

void Desktop::stop_companions()
{
    for (size_t i = companions_.size(); i > 0; --i) {
        auto &process = companions_[i - 1];
        if (workers_[i - 1] != process->pid() && process->running()) {
            // The worker's parent (dbus-run-session) ends its D-Bus session
            // and itself once the worker has gone.
            ::kill(workers_[i - 1], SIGTERM);
            process->wait_exit(shutdown_grace);
        }
    }
    companions_.clear();
    workers_.clear();
}

Check Desktop::answers(const std::vector<std::string> &query, const Environment &env) const
{
    auto process = start_here(query.front(), {.args = {query.begin() + 1, query.end()}, .env = env});
    auto status = process->wait_exit(query_timeout);
    if (!status) {
        process->stop();
        return not_yet("left " + query.front() + " unanswered");
    }
    if (*status != exited_with(0)) {
        std::ostringstream what;
        what << "answered " << query.front() << " with " << *status << ": " << process->err();
        return not_yet(what.str());
    }
    return holds();
}

bool Desktop::manages_a_probe() const
{
    Display *display = x_->display();
    Window probe = XCreateSimpleWindow(display, x_->root(), 0, 0, 10, 10, 0, 0, 0);
    XMapWindow(display, probe);
    x_->sync();
    bool reparented = x_->wait_for([&] { return x_->parent_of(probe) != x_->root(); }, probe_timeout);
    XDestroyWindow(display, probe);
    x_->sync();
    return reparented;
}

Desktop::~Desktop()
{
    if (server_->process().running()) {
        x_.reset();
    } else {
        x_->abandon();
    }
    stop_companions();
    server_.reset();
    // With each bus go the services that it started, in its process group.
    buses_.clear();
    // xtrace leaves its proxy display's socket behind.
    for (const auto &display : traced_displays_) {
        release_display_name(display);
    }
}

void Desktop::kill()
{
    // The test's own connection would break too: let it go unused.
    x_->abandon();
    server_->process().kill(SIGKILL);
    server_->process().wait_exit();
}

void Desktop::settle() const
{
    // The window managers and the compositor have handled all that was sent;
    // where one never sits idle, or has ended, the output says so.
    const auto settle_one = [&](pid_t pid, Process &runner, const std::string &name) {
        if (auto idle = wait_idle(pid, runner, name, x_->display()); !idle) {
            unsettled_ += idle.seen() + "\n";
        }
    };
    for (size_t i = 0; i < companions_.size(); ++i) {
        settle_one(workers_[i], *companions_[i], description_.companions[i].name);
    }
    for (pid_t window_manager : server_->window_managers()) {
        settle_one(window_manager, server_->process(), description_.name + "'s server");
    }
}

std::optional<ExitStatus> Desktop::wait_server_exit(Duration timeout)
{
    auto status = server_->process().wait_exit(timeout);
    if (status) {
        x_->abandon();
    }
    return status;
}

std::string Desktop::server_output() const
{
    return server_->log();
}

std::string Desktop::output() const
{
    std::string text = description_.name + "'s server wrote:\n" + server_output();
    for (size_t i = 0; i < companions_.size(); ++i) {
        text += description_.companions[i].name + " wrote:\n" + companions_[i]->err();
    }
    return text + unsettled_;
}

ExitStatus Desktop::close_window(Window window) const
{
    const auto *command = std::get_if<CloseCommand>(&description_.close);
    if (command == nullptr) {
        fail("cannot close a window on " + description_.name + ": " + std::get<std::string>(description_.close));
    }
    return run(command->program.path, command->args(window));
}

std::string Desktop::untrusted_authority_file() const
{
    if (authority_file().empty()) {
        fail("an untrusted cookie needs a server that asks for cookies");
    }
    // xauth connects with the trusted cookie and writes the new one alone.
    std::string file = home_ + "/untrusted-authority";
    Process xauth(tools::xauth, {.args = {"-f", file, "generate", name(), ".", "untrusted", "timeout", "1200"},
                                 .env = {{"XAUTHORITY", authority_file()}}});
    if (xauth.wait_exit() != exited_with(0)) {
        fail("xauth generate failed: " + xauth.err());
    }
    return file;
}

std::unique_ptr<Process> Desktop::start(const std::string &path, StartOptions options) const
{
    Wrapper wrapper = server_->program_wrapper();
    wrapper.insert(wrapper.end(), options.wrapper.begin(), options.wrapper.end());
    options.wrapper = wrapper;
    options.env.emplace("DISPLAY", server_->program_display());
    return start_here(path, std::move(options));
}

std::unique_ptr<Process> Desktop::start_here(const std::string &path, StartOptions options) const
{
    options.env.emplace("DISPLAY", name());
    // A server that admits only the holders of its cookie names the file.
    if (!authority_file().empty()) {
        options.env.emplace("XAUTHORITY", authority_file());
    }
    return std::make_unique<Process>(path, options);
}

Wrapper Desktop::tracer(const std::string &log) const
{
    if (std::string(tools::xtrace).empty()) {
        fail("xtrace is not installed");
    }
    std::string proxy = unused_display_name();
    traced_displays_.push_back(proxy);
    return {tools::xtrace, "-n", "-d", name(), "-D", proxy, "-o", log, "--"};
}

ExitStatus Desktop::run(const std::string &program, const std::vector<std::string> &args) const
{
    auto process = start_here(program, {.args = args, .env = server_->tool_environment()});
    auto status = process->wait_exit();
    return status ? *status : process->stop();
}

std::vector<Window> Desktop::windows_of(const Process &program) const
{
    return server_->windows_standing_for(*x_, program.pid());
}

Result<Window> Desktop::wait_for_window(Process &process, Duration timeout) const
{
    return x_->wait_for_window(process, timeout);
}

void Desktop::show_backdrop() const
{
    harness::show_backdrop(*x_, description_.backdrop);
}

Image Desktop::screenshot() const
{
    return server_->screenshot(*x_);
}

std::vector<Point> Desktop::on_screen(Window window, const std::vector<Point> &points, const Image &screen) const
{
    return server_->on_screen(*x_, window, points, screen);
}

}  // namespace harness
