#include "desktop.h"

#include "display_numbers.h"
#include "idle.h"
#include "tool_paths.h"

#include <X11/Xatom.h>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace harness {

namespace {

[[noreturn]] void fail(const std::string &what)
{
    throw std::runtime_error(what);
}

[[noreturn]] void fail_system(const std::string &call)
{
    fail(call + ": " + std::strerror(errno));
}

std::string hex_id(Window window)
{
    std::ostringstream id;
    id << "0x" << std::hex << window;
    return id.str();
}

// openbox turns its close command into the WM_DELETE_WINDOW request.
std::vector<std::string> wmctrl_close(Window window)
{
    return {tools::wmctrl, "-i", "-c", hex_id(window)};
}

std::vector<std::string> i3_close(Window window)
{
    return {tools::i3_msg, "[id=" + std::to_string(window) + "] kill"};
}

// sway's own close of an X window, as its kill binding gives it: it sends
// WM_DELETE_WINDOW to a window that takes part in the protocol.
std::vector<std::string> sway_close(Window window)
{
    return {tools::swaymsg, "[id=" + std::to_string(window) + "] kill"};
}

const Companion openbox{
    "openbox", tools::openbox, {"--sm-disable", "--config-file", tools::openbox_config}, {"WM_S0"}, true, "", {}, ""};
const Companion picom{
    "picom", tools::picom, {"--backend", "xrender", "--config", "/dev/null"}, {"_NET_WM_CM_S0"}, false, "", {}, ""};
// cwm and bspwm own no WM_S0; with the private home cwm reads no ~/.cwmrc
// and keeps its defaults.
const Companion cwm{"cwm", tools::cwm, {}, {}, false, "", {}, ""};
// bspwm with its defaults (a border of 1, gaps of 6): a configuration, which
// it runs once it has taken the screen, could resize windows it already
// manages. Without one it says "Couldn't execute the configuration file."
// Its socket in the private home ("~/").
const Companion bspwm{"bspwm", tools::bspwm, {}, {}, false, "", {{"BSPWM_SOCKET", "~/bspwm-socket"}}, ""};
// No log in shared memory (/dev/shm), its sockets in the private runtime folder.
const Companion i3{"i3", tools::i3, {"--shmlog-size=0"}, {"WM_S0"}, false, tools::i3_config, {}, ""};
// xfwm4 takes its settings from xfconfd, which its private D-Bus session
// starts; no accessibility bus (NO_AT_BRIDGE), which would outlive the session.
const Companion xfwm4{"xfwm4",
                      tools::dbus_run_session,
                      {"--", tools::xfwm4, "--compositor=on", "--vblank=off"},
                      {"WM_S0", "_NET_WM_CM_S0"},
                      false,
                      "",
                      {{"NO_AT_BRIDGE", "1"}},
                      "xfwm4"};

}  // namespace

namespace {

// What most desktops share: an Xvfb, XTest input, and a window manager that
// takes wmctrl's close command. Each row of desktops() says where it differs.
DesktopDescription on_xvfb(DesktopKind kind, const std::string &name, const std::vector<Companion> &companions,
                           const std::vector<Tool> &tools)
{
    DesktopDescription desktop;
    desktop.kind = kind;
    desktop.name = name;
    desktop.server = XServer::xvfb;
    desktop.companions = companions;
    desktop.input = InputRoute::xtest;
    desktop.close_command = wmctrl_close;
    desktop.tools = tools;
    return desktop;
}

std::vector<DesktopDescription> all_desktops()
{
    auto bare_x = on_xvfb(DesktopKind::bare_x, "bare-x", {}, {});
    bare_x.close_command = nullptr;
    bare_x.no_close = "a bare X server has no window manager to close windows";

    auto openbox_alone = on_xvfb(DesktopKind::openbox, "openbox", {openbox}, {});
    openbox_alone.reparents = true;

    auto openbox_picom = on_xvfb(DesktopKind::openbox_picom, "openbox-picom", {openbox, picom}, {});
    openbox_picom.reparents = true;
    openbox_picom.composites = true;

    auto weston = on_xvfb(DesktopKind::weston, "weston", {}, {{"weston", tools::weston}});
    weston.server = XServer::weston;
    weston.reparents = true;
    weston.composites = true;
    weston.input = InputRoute::sent_events;
    weston.close_command = nullptr;
    weston.no_close = "weston's headless backend has no input seat, so nothing can press the close button of the "
                      "frames it draws, and its X window manager takes no close command";

    auto cwm_alone = on_xvfb(DesktopKind::cwm, "cwm", {cwm}, {{"cwm", tools::cwm}});

    auto bspwm_alone = on_xvfb(DesktopKind::bspwm, "bspwm", {bspwm}, {{"bspwm", tools::bspwm}});
    bspwm_alone.sizes_windows = true;

    auto i3_alone = on_xvfb(DesktopKind::i3, "i3", {i3}, {{"i3", tools::i3}, {"i3-msg", tools::i3_msg}});
    i3_alone.reparents = true;
    i3_alone.sizes_windows = true;
    i3_alone.close_command = i3_close;

    auto xfwm4_composited = on_xvfb(DesktopKind::xfwm4, "xfwm4", {xfwm4},
                                    {{"xfwm4", tools::xfwm4}, {"dbus-run-session", tools::dbus_run_session}});
    xfwm4_composited.reparents = true;
    xfwm4_composited.composites = true;

    // Every X window is tiled over the whole output; XTest reaches the
    // windows through this Xwayland, which has sway's seat.
    auto sway = on_xvfb(DesktopKind::sway, "sway", {},
                        {{"sway", tools::sway},
                         {"swaymsg", tools::swaymsg},
                         {"grim", tools::grim},
                         {"setpriv", tools::setpriv},
                         {"xhost", tools::xhost}});
    sway.server = XServer::sway;
    sway.composites = true;
    sway.close_command = sway_close;
    sway.sizes_windows = true;
    sway.own_background = true;
    sway.may_leave_unmanaged =
        "sway's X window manager mapped the window but sway never made it a view of its own; "
        "sway 1.10.1 with Xwayland 24.1.6 (Debian 13) does so to about one new X window in fifty, "
        "sway 1.7 with Xwayland 22.1 (Debian 12) was never seen to";

    return {bare_x, openbox_alone, openbox_picom, weston, cwm_alone, bspwm_alone, i3_alone, xfwm4_composited, sway};
}

}  // namespace

const std::vector<DesktopDescription> &desktops()
{
    static const std::vector<DesktopDescription> all = all_desktops();
    return all;
}

const DesktopDescription &describe(DesktopKind kind)
{
    return desktops().at(static_cast<size_t>(kind));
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

std::string not_installed(const DesktopDescription &desktop)
{
    std::string missing;
    for (const auto &tool : desktop.tools) {
        if (std::string(tool.path).empty()) {
            missing += (missing.empty() ? "" : ", ") + std::string(tool.name);
        }
    }
    return missing.empty() ? "" : missing + " not installed";
}

bool installed(const DesktopDescription &desktop)
{
    return not_installed(desktop).empty();
}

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

Desktop::Desktop(DesktopKind kind, const ServerOptions &options) : description_(describe(kind))
{
    if (!installed(description_)) {
        fail("cannot start " + description_.name + ": " + not_installed(description_));
    }
    make_socket_folder();
    if (!description_.companions.empty() || description_.server == XServer::sway) {
        make_home();
    }
    if (description_.server == XServer::weston) {
        start_weston();
    } else if (description_.server == XServer::sway) {
        start_sway();
    } else {
        cookie_ = start_xvfb(options);
    }
    socket_inode_ = socket_file_inode(name_);
    x_ = std::make_unique<Connection>(name_, cookie_);
    input_ = make_input(description_.input, *x_, [this] { settle(); });
    if (description_.server == XServer::sway) {
        // sway's X window manager, inside sway, owns WM_S0 once it manages windows.
        x_->watch_selection("WM_S0");
        if (!x_->wait_for([&] { return x_->selection_owned("WM_S0"); })) {
            fail("sway's X window manager did not take WM_S0: " + server_->err());
        }
    }
    for (const auto &companion : description_.companions) {
        start_companion(companion);
    }
}

void Desktop::make_home()
{
    char folder[] = "/tmp/desktop-home-XXXXXX";
    if (mkdtemp(folder) == nullptr) {
        fail_system("mkdtemp");
    }
    home_ = folder;
    // Open to the unprivileged user that sway runs as; its runtime folder is
    // its own alone, as Wayland wants it.
    std::filesystem::permissions(home_, std::filesystem::perms(0755));
    for (const char *sub : {"/.config", "/.cache", "/runtime"}) {
        std::filesystem::create_directory(home_ + sub);
    }
    std::filesystem::permissions(home_ + "/runtime", std::filesystem::perms::owner_all);
}

Environment Desktop::home_environment() const
{
    return {{"HOME", home_},
            {"XDG_CONFIG_HOME", home_ + "/.config"},
            {"XDG_CACHE_HOME", home_ + "/.cache"},
            {"XDG_RUNTIME_DIR", home_ + "/runtime"}};
}

std::string Desktop::start_xvfb(const ServerOptions &options)
{
    int display_pipe[2];
    if (pipe2(display_pipe, O_CLOEXEC) != 0) {
        fail_system("pipe");
    }
    std::vector<std::string> args{
        "-displayfd", std::to_string(display_pipe[1]), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"};
    args.insert(args.end(), options.xvfb_args.begin(), options.xvfb_args.end());
    std::string cookie;
    if (options.require_cookie) {
        std::ifstream random("/dev/urandom", std::ios::binary);
        cookie.resize(16);
        random.read(cookie.data(), 16);
        auth_file_ = (std::filesystem::temp_directory_path() / ("xvfb-auth-" + std::to_string(getpid()))).string();
        write_authority_file(auth_file_, cookie);
        args.insert(args.end(), {"-auth", auth_file_});
    }
    server_ = std::make_unique<Process>(tools::xvfb, args, Environment{}, Wrapper{}, display_pipe[1]);
    close(display_pipe[1]);

    // Xvfb writes its display number once it accepts clients.
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + default_timeout;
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

void Desktop::start_weston()
{
    if (!installed(description_)) {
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
    // weston 10 logs its failed bind of a display's abstract socket before it
    // reads errno. Its log's timestamp calls localtime(), which, with TZ unset,
    // looks for /etc/localtime on every call; where that file is missing, as
    // on a freshly installed minimal system, errno becomes ENOENT. weston then
    // takes the display all the same: it unlinks the socket file of the Xvfb
    // that holds the number, binds its own and reports the number, and the
    // test ends up on another test's Xvfb. With TZ set, localtime() reads no
    // file once it has the zone, errno stays EADDRINUSE and weston moves on.
    server_ = std::make_unique<Process>(
        tools::weston,
        std::vector<std::string>{"--config=" + config, "--backend=headless-backend.so", "--use-pixman", "--xwayland",
                                 "--socket=" + wayland_socket_, "--idle-time=0", "--debug"},
        Environment{{"XDG_RUNTIME_DIR", runtime_dir_},
                    {"WAYLAND_DISPLAY", std::nullopt},
                    {"DISPLAY", std::nullopt},
                    {"TZ", "UTC"}});
    // weston names the display that XWayland will serve: "xserver listening on display :N".
    const std::string marker = "xserver listening on display ";
    if (!wait_until([&] { return server_->err().find(marker) != std::string::npos; })) {
        fail("weston did not start XWayland: " + server_->err());
    }
    std::string log = server_->err();
    size_t at = log.find(marker) + marker.size();
    name_ = log.substr(at, log.find_first_of(" \n", at) - at);
    // The display is weston's only if weston holds the display's abstract
    // socket, which clients try first.
    if (!holds_display_socket(server_->pid(), name_)) {
        server_->stop();
        remove_leftovers(name_, server_->pid(), 0);
        fail("weston reports display " + name_ + ", whose socket is another process's: " + log);
    }
}

namespace {

// The first process under `pid`, itself included, whose name is `name`.
std::optional<pid_t> process_named(pid_t pid, const std::string &name)
{
    std::string comm;
    std::ifstream("/proc/" + std::to_string(pid) + "/comm") >> comm;
    if (comm == name) {
        return pid;
    }
    std::error_code error;
    for (std::filesystem::directory_iterator task("/proc/" + std::to_string(pid) + "/task", error), end;
         !error && task != end; task.increment(error)) {
        std::ifstream children(task->path() / "children");
        for (pid_t child = 0; children >> child;) {
            if (auto found = process_named(child, name)) {
                return found;
            }
        }
    }
    return std::nullopt;
}

}  // namespace

void Desktop::start_sway()
{
    // sway refuses to run as root: it runs as nobody, in the private home,
    // whose folders nobody owns, with a configuration that nobody can read.
    const passwd *nobody = getpwnam("nobody");
    if (nobody == nullptr) {
        fail("no user nobody to run sway as");
    }
    const std::string uid = std::to_string(nobody->pw_uid), gid = std::to_string(nobody->pw_gid);
    const std::string runtime = home_ + "/runtime", config = home_ + "/.config/sway.config";
    std::filesystem::copy_file(tools::sway_config, config);
    std::filesystem::permissions(config, std::filesystem::perms(0644));
    for (const char *sub : {"/.config", "/.cache", "/runtime"}) {
        if (chown((home_ + sub).c_str(), nobody->pw_uid, nobody->pw_gid) != 0) {
            fail_system("chown " + home_ + sub);
        }
    }
    const std::vector<std::string> as_nobody{"--reuid=" + uid, "--regid=" + gid, "--clear-groups"};
    // setpriv and env run sway in their own process: its pid is sway's. env
    // clears the environment, so that nothing of root's reaches it.
    const char *path = std::getenv("PATH");
    std::vector<std::string> args = as_nobody;
    args.insert(args.end(),
                {"env", "-i", std::string("PATH=") + (path != nullptr ? path : "/usr/bin:/bin"), "HOME=" + home_,
                 "XDG_CONFIG_HOME=" + home_ + "/.config", "XDG_CACHE_HOME=" + home_ + "/.cache",
                 "XDG_RUNTIME_DIR=" + runtime, "WLR_BACKENDS=headless", "WLR_LIBINPUT_NO_DEVICES=1",
                 "WLR_RENDERER=pixman", tools::sway, "-c", config});
    server_ = std::make_unique<Process>(tools::setpriv, args);

    // Its configuration writes Xwayland's display name into the runtime folder.
    const std::string display_file = runtime + "/x-display";
    if (!wait_until([&] { return std::filesystem::exists(display_file) || !server_->running(); }) ||
        !server_->running()) {
        fail("sway did not start Xwayland: " + server_->err());
    }
    std::ifstream(display_file) >> name_;
    if (name_.size() < 2 || name_[0] != ':') {
        fail("sway names no X display: \"" + name_ + "\"");
    }
    // Its IPC socket, for swaymsg, and its Wayland socket, for grim.
    for (const auto &entry : std::filesystem::directory_iterator(runtime)) {
        const std::string file = entry.path().filename().string();
        if (file.rfind("sway-ipc.", 0) == 0) {
            tool_env_["SWAYSOCK"] = entry.path().string();
        } else if (file.rfind("wayland-", 0) == 0 && entry.path().extension() != ".lock") {
            wayland_socket_ = file;
        }
    }
    if (tool_env_.count("SWAYSOCK") == 0 || wayland_socket_.empty()) {
        fail("sway made no IPC or Wayland socket: " + server_->err());
    }
    auto answers = [&](const std::string &program, const std::vector<std::string> &program_args,
                       const Environment &env) {
        Process process(program, program_args, env);
        return process.wait_exit(default_timeout) == exited_with(0);
    };
    if (!wait_until([&] { return answers(tools::swaymsg, {"-t", "get_version"}, tool_env_); })) {
        fail("sway does not answer on its IPC socket: " + server_->err());
    }
    // Its Xwayland admits nobody alone: nobody lets root in.
    std::vector<std::string> xhost = as_nobody;
    xhost.insert(xhost.end(), {tools::xhost, "+si:localuser:root"});
    if (!wait_until([&] { return answers(tools::setpriv, xhost, {{"DISPLAY", name_}}); })) {
        fail("sway's Xwayland does not let root in: " + server_->err());
    }
}

void Desktop::start_companion(const Companion &companion)
{
    Environment env = home_environment();
    for (const auto &[variable, value] : companion.env) {
        // "~/": a path in the private home.
        env[variable] = value && value->rfind("~/", 0) == 0 ? home_ + value->substr(1) : value;
    }
    std::vector<std::string> args = companion.args;
    if (!companion.config.empty()) {
        const std::string config = home_ + "/.config/" + std::filesystem::path(companion.config).filename().string();
        std::filesystem::copy_file(companion.config, config);
        std::filesystem::permissions(config, std::filesystem::perms(0644));
        args.insert(args.end(), {"-c", config});
    }
    for (const auto &selection : companion.selections) {
        x_->watch_selection(selection);
    }
    auto process = start(companion.path, args, env);
    for (const auto &selection : companion.selections) {
        if (!x_->wait_for([&] { return x_->selection_owned(selection); })) {
            fail(companion.name + " did not take " + selection + ": " + process->err());
        }
    }
    // No event tells that a client has taken the redirect: the wait rechecks.
    if (companion.selections.empty() && !x_->wait_for([&] { return x_->root_redirected(); })) {
        fail(companion.name + " did not take the screen's window management: " + process->err());
    }
    // openbox can miss windows mapped just after it takes the screen: map
    // probes until it really manages one.
    if (companion.reparents_probe && !wait_until([&] { return manages_a_probe(); }, default_timeout)) {
        fail(companion.name + " does not manage windows: " + process->err());
    }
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

void Desktop::stop_companions()
{
    for (size_t i = companions_.size(); i > 0; --i) {
        auto &process = companions_[i - 1];
        if (workers_[i - 1] != process->pid() && process->running()) {
            // The worker's parent (dbus-run-session) ends its D-Bus session
            // and itself once the worker has gone.
            ::kill(workers_[i - 1], SIGTERM);
            process->wait_exit(10s);
        }
    }
    companions_.clear();
    workers_.clear();
}

bool Desktop::manages_a_probe() const
{
    Display *display = x_->display();
    Window probe = XCreateSimpleWindow(display, x_->root(), 0, 0, 10, 10, 0, 0, 0);
    XMapWindow(display, probe);
    x_->sync();
    bool reparented = x_->wait_for([&] { return x_->parent_of(probe) != x_->root(); }, 500ms);
    XDestroyWindow(display, probe);
    x_->sync();
    return reparented;
}

Desktop::~Desktop()
{
    if (server_->running()) {
        x_.reset();
    } else {
        x_->abandon();
    }
    stop_companions();
    if (description_.server == XServer::sway) {
        // sway ends its Xwayland and swaybg itself, and removes their lock
        // and socket files; killed with its group it would leave them.
        server_->signal(SIGTERM);
        server_->wait_exit(10s);
    }
    const ExitStatus server_status = server_->stop();
    if (!auth_file_.empty()) {
        std::filesystem::remove(auth_file_);
    }
    if (!runtime_dir_.empty()) {
        std::filesystem::remove_all(runtime_dir_);
    }
    if (!home_.empty()) {
        std::filesystem::remove_all(home_);
    }
    // A server that ended by itself removed its own socket file.
    remove_leftovers(name_, server_->pid(), server_status.exited ? 0 : socket_inode_);
    // xtrace leaves its proxy display's socket behind.
    for (const auto &display : traced_displays_) {
        std::filesystem::remove("/tmp/.X11-unix/X" + display.substr(1));
        release_display_name(display);
    }
}

void Desktop::kill()
{
    // The test's own connection would break too: let it go unused.
    x_->abandon();
    server_->kill(SIGKILL);
    server_->wait_exit();
}

void Desktop::settle() const
{
    // The window manager and the compositor have handled all that was sent.
    for (pid_t worker : workers_) {
        wait_idle(worker, x_->display());
    }
    // sway's X window manager is sway itself.
    if (description_.server == XServer::sway) {
        wait_idle(server_->pid(), x_->display());
    }
}

std::optional<ExitStatus> Desktop::wait_server_exit(Duration timeout)
{
    auto status = server_->wait_exit(timeout);
    if (status) {
        x_->abandon();
    }
    return status;
}

std::string Desktop::server_output() const
{
    return server_->err();
}

std::string Desktop::output() const
{
    std::string text = description_.name + "'s server wrote:\n" + server_->err();
    for (size_t i = 0; i < companions_.size(); ++i) {
        text += description_.companions[i].name + " wrote:\n" + companions_[i]->err();
    }
    return text;
}

ExitStatus Desktop::close_window(Window window) const
{
    if (!description_.close_command) {
        fail("cannot close a window on " + description_.name + ": " + description_.no_close);
    }
    auto command = description_.close_command(window);
    return run(command.front(), std::vector<std::string>(command.begin() + 1, command.end()));
}

std::unique_ptr<Process> Desktop::start(const std::string &path, const std::vector<std::string> &args, Environment env,
                                        const Wrapper &wrapper) const
{
    env.emplace("DISPLAY", name_);
    return std::make_unique<Process>(path, args, env, wrapper);
}

Wrapper Desktop::tracer(const std::string &log) const
{
    if (std::string(tools::xtrace).empty()) {
        fail("xtrace is not installed");
    }
    std::string proxy = unused_display_name();
    traced_displays_.push_back(proxy);
    return {tools::xtrace, "-n", "-d", name_, "-D", proxy, "-o", log, "--"};
}

ExitStatus Desktop::run(const std::string &program, const std::vector<std::string> &args) const
{
    auto process = start(program, args, tool_env_);
    auto status = process->wait_exit(default_timeout);
    return status ? *status : process->stop();
}

std::optional<Window> Desktop::wait_for_window(const Process &process, Duration timeout) const
{
    return x_->wait_for_window(process.pid(), timeout);
}

Window Desktop::create_backdrop(std::uint32_t rgb) const
{
    Display *display = x_->display();
    if (description_.own_background) {
        fail(description_.name + " has a background of its own beneath the windows, and takes no backdrop window");
    }
    const bool weston = description_.server == XServer::weston;
    XSetWindowAttributes attributes{};
    attributes.background_pixel = rgb;  // the root visual is 24-bit TrueColor
    // On X, an unmanaged window over the whole screen, kept at the bottom.
    // weston places every window itself: there, one it maximizes.
    attributes.override_redirect = weston ? False : True;
    XWindowAttributes root_attributes;
    XGetWindowAttributes(display, x_->root(), &root_attributes);
    unsigned width = weston ? 640 : static_cast<unsigned>(root_attributes.width);
    unsigned height = weston ? 480 : static_cast<unsigned>(root_attributes.height);
    Window window = XCreateWindow(display, x_->root(), 0, 0, width, height, 0, CopyFromParent, InputOutput,
                                  CopyFromParent, CWBackPixel | CWOverrideRedirect, &attributes);
    if (weston) {
        // Maximized, and without the frame that weston would draw around it.
        Atom maximized[] = {x_->atom("_NET_WM_STATE_MAXIMIZED_VERT"), x_->atom("_NET_WM_STATE_MAXIMIZED_HORZ")};
        XChangeProperty(display, window, x_->atom("_NET_WM_STATE"), XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char *>(maximized), 2);
        long motif_hints[5] = {2, 0, 0, 0, 0};  // flags: decorations; decorations: none
        Atom hints = x_->atom("_MOTIF_WM_HINTS");
        XChangeProperty(display, window, hints, hints, 32, PropModeReplace,
                        reinterpret_cast<unsigned char *>(motif_hints), 5);
    }
    XMapWindow(display, window);
    if (!weston) {
        XLowerWindow(display, window);
    }
    x_->sync();
    x_->wait_for([&] { return x_->viewable(window); });
    return window;
}

Image Desktop::screenshot() const
{
    switch (description_.server) {
    case XServer::weston:
        return weston_screenshot();
    case XServer::sway:
        return sway_screenshot();
    case XServer::xvfb:
        break;
    }
    return x_->root_image();
}

namespace {

// A PNG file as an image: ImageMagick turns it into a PPM, which is simple to read.
Image read_png(const std::string &png, const std::string &folder)
{
    Image image;
    const std::string ppm = folder + "/screen.ppm";
    Process convert(tools::convert, {png, "-depth", "8", "ppm:" + ppm});
    if (png.empty() || !(convert.wait_exit(default_timeout) == exited_with(0))) {
        fail("cannot read the screenshot " + png + ": " + convert.err());
    }
    std::ifstream file(ppm, std::ios::binary);
    std::string magic;
    int maximum = 0;
    file >> magic >> image.width >> image.height >> maximum;
    file.get();
    std::vector<unsigned char> bytes(static_cast<size_t>(image.width) * image.height * 3);
    file.read(reinterpret_cast<char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (magic != "P6" || maximum != 255 || !file) {
        fail("the screenshot " + png + " is not an 8-bit PPM");
    }
    image.rgb.resize(bytes.size() / 3);
    for (size_t i = 0; i < image.rgb.size(); ++i) {
        image.rgb[i] = static_cast<std::uint32_t>(bytes[3 * i] << 16 | bytes[3 * i + 1] << 8 | bytes[3 * i + 2]);
    }
    return image;
}

}  // namespace

Image Desktop::sway_screenshot() const
{
    // grim, as root, on sway's Wayland socket.
    const std::string folder = home_ + "/screenshot";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directory(folder);
    const std::string png = folder + "/screen.png";
    Process grim(tools::grim, {png}, {{"XDG_RUNTIME_DIR", home_ + "/runtime"}, {"WAYLAND_DISPLAY", wayland_socket_}});
    if (!(grim.wait_exit(default_timeout) == exited_with(0))) {
        fail("grim failed: " + grim.err());
    }
    return read_png(png, folder);
}

Image Desktop::weston_screenshot() const
{
    // weston-screenshooter writes a PNG into its working folder.
    const std::string folder = runtime_dir_ + "/screenshot";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directory(folder);
    Process shooter("/bin/sh", {"-c", "cd \"$0\" && exec \"$1\"", folder, tools::weston_screenshooter},
                    {{"XDG_RUNTIME_DIR", runtime_dir_}, {"WAYLAND_DISPLAY", wayland_socket_}});
    if (!(shooter.wait_exit(default_timeout) == exited_with(0))) {
        fail("weston-screenshooter failed: " + shooter.err());
    }
    std::string png;
    for (const auto &entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().extension() == ".png") {
            png = entry.path().string();
        }
    }
    return read_png(png, folder);
}

bool colours_near(std::uint32_t actual, std::uint32_t expected)
{
    for (int shift : {0, 8, 16}) {
        int a = static_cast<int>((actual >> shift) & 0xff), e = static_cast<int>((expected >> shift) & 0xff);
        if (std::abs(a - e) > 3) {
            return false;
        }
    }
    return true;
}

}  // namespace harness
