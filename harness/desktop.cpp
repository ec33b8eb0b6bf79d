/*
 * Brings up a private desktop for a test and takes it down again: a temporary home, its D-Bus
 * daemons, a display server, the harness's own X connection, and then the companions, such as
 * window managers. The constructor runs these steps in order, since each one uses what the earlier
 * ones left, above all the environment from home_environment(). Afterwards start() runs programs
 * as the server wants them run, while start_here() and run() start tools directly on the display.
 * companions_, workers_ and description_.companions are read by one shared index. The destructor
 * lets go of the connection first, then the companions, the server and the buses.
 */
#include "desktop.h"

#include "display_numbers.h"
#include "failure.h"
#include "idle.h"
#include "killed_runs.h"
#include "screen.h"
#include "tool_paths.h"

#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace harness {

namespace {

// A start of the server or of a companion, once more where it threw
// StuckAtStart: where the program deadlocked as it started, a second start
// is worth it, once.
template <typename Start> auto start_again_if_stuck(const Start &start)
{
    try {
        return start();
    } catch (const StuckAtStart &) {
        // Outside the try block's reach: a second StuckAtStart goes to the caller, as does any
        // other exception from either start.
        return start();
    }
}

// Every desktop's screen is of the one size (screen.h): waits until its
// root window is, where the server sets its size only once it runs
// (xorgxrdp's), and fails where it never is.
void wait_for_the_screen_size(const Connection &x, const std::string &desktop)
{
    // Each probe asks the server for the root's geometry afresh, so a resize made while waiting is
    // seen. A size that differs counts as not yet, and its text becomes what the failure below
    // reports.
    const auto sized = x.wait_for_result<std::monostate>([&]() -> Check {
        Window root = None;
        int left = 0, top = 0;
        unsigned width = 0, height = 0, border = 0, depth = 0;
        XGetGeometry(x.display(), x.root(), &root, &left, &top, &width, &height, &border, &depth);
        const Size size{.width = width, .height = height};
        return size == screen_size ? holds() : not_yet(to_string(size));
    });
    if (!sized) {
        fail(desktop + "'s screen is " + sized.seen() + ", not " + to_string(screen_size) +
             ", the size of every desktop's screen");
    }
}

}  // namespace

// home_ has to be set before orphans_, whose entry is the text "HOME=" and that path: the home's
// path is what marks this desktop's processes in their environment.
Desktop::Desktop(const DesktopDescription &description, const ServerOptions &options)
    : description_(description), clock_(options.clock), home_folder_("desktop-home"), home_(home_folder_.path()),
      orphans_(Orphans{.entry = "HOME=" + home_})
{
    // Asked before anything is started or written into the home, so a desktop that cannot run here
    // fails with its reason alone.
    if (auto ready = runs_here(description_); !ready) {
        fail("cannot start " + description_.name + ": " + ready.seen());
    }
    adopt_orphans();
    // Its home's record lets a later run remove what this one leaves if it
    // is killed; and this run removes what killed ones left.
    record_run(home_);
    remove_what_killed_runs_left();
    make_socket_folder();
    make_home();
    start_buses();
    // The buses are already up, so the environment given to the server holds their addresses. The
    // lambda builds the options anew for each attempt, which leaves a second start with the same
    // input as the first.
    server_ = start_again_if_stuck([&] {
        return description_.server.start({.options = options, .home = home_, .environment = home_environment()});
    });
    // Adds the display to the home's record once its name is known. The last argument is the
    // folder that holds the authority file, or an empty string where the server asks for no
    // cookie.
    record_display(home_, name(), socket_file_inode(name()),
                   authority_file().empty() ? "" : std::filesystem::path(authority_file()).parent_path().string());
    // A refused connection says little by itself, so the server's output is added to the message
    // while the server object still exists.
    try {
        x_ = std::make_unique<Connection>(name(), cookie());
    } catch (const std::exception &error) {
        fail(std::string(error.what()) + "; " + description_.name + "'s server wrote: " + server_output());
    }
    input_ = make_input(description_.input, *x_, [this] { settle(); });
    server_->wait_ready(*x_);
    wait_for_the_screen_size(*x_, description_.name);
    // Needs the display's name, hence after the server's start, and comes before the companions so
    // that services the bus activates for them already find the display.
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
    // The session address is stored before the system daemon starts, because home_environment()
    // reads bus_environment_ at each call: the second daemon and every later process inherit it.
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
        // wait_exit gives no status when its time runs out, and an empty optional is unequal to
        // any status, so a gsettings that hangs fails here just like one that exits with an error.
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
    if (!authority_file().empty()) {
        variables.push_back("XAUTHORITY=" + authority_file());
    }
    // The variables of all companions are passed on before the first of them starts. One without a
    // value has nothing to pass and is left out.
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

// The list names parents before children, since create_directory makes one level only:
// "/.local/share" would throw if "/.local" did not exist yet.
void Desktop::make_home()
{
    // Its own alone (mode 0700, as mkdtemp makes it), as is its runtime
    // folder, as Wayland wants it.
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
    // insert keeps an entry that is already there, so the bus addresses and the clock's variables
    // can add to the home's variables but not replace them.
    home.insert(bus_environment_.begin(), bus_environment_.end());
    if (!clock_.empty()) {
        if (std::string(tools::faketime_library).empty()) {
            fail("a fixed clock needs libfaketime.so.1, which Debian's libfaketime installs");
        }
        // The monotonic clock stays real, so that timeouts and timers in the preloaded processes
        // still run while the date they see is the one asked for.
        home.insert(
            {{"LD_PRELOAD", tools::faketime_library}, {"FAKETIME", clock_}, {"FAKETIME_DONT_FAKE_MONOTONIC", "1"}});
    }
    return home;
}

void Desktop::start_companion(const Companion &companion)
{
    Environment env = home_environment();
    for (const auto &[variable, value] : companion.env) {
        // With a home of /tmp/h, "~/x" loses its first character and becomes "/tmp/h/x". Other
        // values, and a variable with no value, pass through unchanged.
        env[variable] = value && value->rfind("~/", 0) == 0 ? home_ + value->substr(1) : value;
    }
    std::vector<std::string> args = companion.args;
    if (!companion.config.empty()) {
        const std::string config = home_ + "/.config/" + std::filesystem::path(companion.config).filename().string();
        std::filesystem::copy_file(companion.config, config);
        // copy_file carries over the source's mode, so the copy is given a known one whatever the
        // original had.
        std::filesystem::permissions(config, std::filesystem::perms(0644));
        args.insert(args.end(), {"-c", config});
    }
    for (const auto &[file, contents] : companion.home_files) {
        const std::filesystem::path path = home_ + "/" + file;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path) << contents;
    }
    // Watched before the process exists, so the change of owner wakes the wait in companion_ready
    // even if the companion takes the selection at once.
    for (const auto &selection : companion.selections) {
        x_->watch_selection(selection);
    }
    // The process belongs to the lambda until it is ready. When StuckAtStart leaves the lambda,
    // the stuck process object is destroyed before the second attempt begins.
    auto process = start_again_if_stuck([&] {
        auto started = start_here(companion.path, {.args = args, .env = env});
        if (auto ready = companion_ready(companion, *started, env); !ready) {
            // Once it has ended, what was seen says how, with its output.
            const std::string what =
                ready.done() ? ready.seen() : companion.name + " " + ready.seen() + ": " + started->err();
            // The companion's own test for a deadlock needs the process as it stands, so it is
            // asked before the exception lets go of it. Without such a test the first failure is
            // final.
            if (companion.stuck != nullptr && companion.stuck(*started)) {
                throw StuckAtStart(what);
            }
            fail(what);
        }
        return started;
    });
    // The process that settle() watches and stop_companions() signals. It is the started process
    // itself unless the description names a worker, which is then looked up beneath it.
    pid_t worker = process->pid();
    if (!companion.worker.empty()) {
        auto found = process_named(process->pid(), companion.worker);
        if (!found) {
            fail(companion.name + ": no process " + companion.worker + " under " + companion.path);
        }
        worker = *found;
    }
    // Both lists grow together, and only for a companion that became ready, so index i means the
    // same companion in each.
    workers_.push_back(worker);
    companions_.push_back(std::move(process));
}

// The checks run from the cheapest sign of life to actual use: selections or the root's redirect,
// the ready query, the follow-up step, then a managed probe window. The first that does not hold
// is returned and the later ones are skipped.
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
    // Goes from the last started to the first. Counting from size() down and using i - 1 keeps the
    // unsigned index from wrapping: two companions give indices 1 and 0, and none gives no pass.
    for (size_t i = companions_.size(); i > 0; --i) {
        auto &process = companions_[i - 1];
        // Only a companion with a separate worker is ended this way, and the wait follows only
        // where the signal was delivered.
        if (workers_[i - 1] != process->pid() && process->running() &&
            signal_under(process->pid(), workers_[i - 1], SIGTERM)) {
            // The worker's parent (dbus-run-session) ends its D-Bus session
            // and itself once the worker has gone.
            process->wait_exit(shutdown_grace);
        }
    }
    companions_.clear();
    workers_.clear();
}

// The query must not be empty: its first word is the program and the rest are its arguments. Each
// call starts a new process, and both a timeout and a bad exit count as not yet, so the caller's
// wait asks again.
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

// A new top-level window has the root as its parent until a window manager puts it into a frame,
// so a changed parent proves that it is managed. The probe is destroyed whatever the result, so
// repeated calls leave no windows behind.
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
    const CleaningUp cleaning;
    // Closing a connection talks to the server, so it is closed only while the server runs, and
    // abandoned otherwise, as after kill() or a crash.
    if (server_->process().running()) {
        x_.reset();
    } else {
        x_->abandon();
    }
    // The companions are clients of the server, so they go while it still exists.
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
    // Waits for the end, so that the destructor later finds the server no longer running.
    server_->process().wait_exit();
}

void Desktop::settle() const
{
    // The window managers and the compositor have handled all that was sent;
    // where one never sits idle, or has ended, the output says so.
    const auto settle_one = [&](pid_t pid, Process &runner, const std::string &name) {
        // A failure to become idle does not stop the test. The text gathers in unsettled_, which
        // output() puts at its end.
        if (auto idle = wait_idle(pid, runner, name, x_->display()); !idle) {
            unsettled_ += idle.seen() + "\n";
        }
    };
    for (size_t i = 0; i < companions_.size(); ++i) {
        // Idleness is judged by the worker, while the process passed beside it is the one that was
        // started, which may be only its launcher.
        settle_one(workers_[i], *companions_[i], description_.companions[i].name);
    }
    for (pid_t window_manager : server_->window_managers()) {
        settle_one(window_manager, server_->process(), description_.name + "'s server");
    }
}

std::optional<ExitStatus> Desktop::wait_server_exit(Duration timeout)
{
    auto status = server_->process().wait_exit(timeout);
    // On a timeout the server still runs, so the connection stays in use and the caller gets no
    // status.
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
    // The description holds either a command that closes windows or a text saying why there is
    // none, and that text becomes the failure's reason.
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
    // XAUTHORITY names the trusted cookie to connect with and -f the file to write, so the
    // server's own file stays untouched. The "." stands for the default protocol,
    // MIT-MAGIC-COOKIE-1, and the server drops the new cookie after 1200 seconds, 20 minutes,
    // without a connection using it.
    Process xauth(tools::xauth, {.args = {"-f", file, "generate", name(), ".", "untrusted", "timeout", "1200"},
                                 .env = {{"XAUTHORITY", authority_file()}}});
    if (xauth.wait_exit() != exited_with(0)) {
        fail("xauth generate failed: " + xauth.err());
    }
    return file;
}

// The server may show programs another display name, authority file or form of a path than the
// harness uses, so each word is translated. The server's own wrapper comes first and the caller's
// runs inside it.
std::unique_ptr<Process> Desktop::start(const std::string &path, StartOptions options) const
{
    Wrapper wrapper = server_->program_wrapper();
    for (const auto &word : options.wrapper) {
        wrapper.push_back(server_->program_word(word));
    }
    options.wrapper = wrapper;
    for (auto &word : options.args) {
        word = server_->program_word(word);
    }
    // emplace leaves a value that the caller set. It also has to come before start_here, whose own
    // emplace then finds DISPLAY taken and does not put the harness's name in its place.
    options.env.emplace("DISPLAY", server_->program_display());
    if (!server_->program_authority_file().empty()) {
        options.env.emplace("XAUTHORITY", server_->program_authority_file());
    }
    return start_here(server_->program_word(path), std::move(options));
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
    // Remembered so that the destructor can release the proxy's name, and so done before the
    // wrapper is handed out.
    traced_displays_.push_back(proxy);
    // The traced program connects to the proxy display given by -D, and xtrace forwards to the
    // desktop given by -d. The closing "--" lets the program's own options follow without xtrace
    // reading them.
    return {tools::xtrace, "-n", "-d", name(), "-D", proxy, "-o", log, "--"};
}

ExitStatus Desktop::run(const std::string &program, const std::vector<std::string> &args) const
{
    auto process = start_here(program, {.args = args, .env = server_->tool_environment()});
    auto status = process->wait_exit();
    // A tool that outlasts the wait is stopped, and the status of that stop is returned, so the
    // caller gets one in either case.
    return status ? *status : process->stop();
}

std::vector<Window> Desktop::windows_of(const Process &program) const
{
    // Asks the server object rather than the connection, since the windows that stand for a
    // program need not be found by its process alone.
    return server_->windows_standing_for(*x_, program.pid());
}

Result<Window> Desktop::wait_for_window(Process &process, Duration timeout) const
{
    return x_->wait_for_window(process, timeout);
}

void Desktop::show_backdrop() const
{
    // The qualified name is needed: unqualified, it would find this member instead of the free
    // function.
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
