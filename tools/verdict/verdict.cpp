// verdict glwindow|transparent PICTURE.png: runs the program on the display
// that DISPLAY names, the person's own, as a terminal would (its output is
// this tool's own), and judges what the display shows of it with the
// harness's code, as the tests judge a private desktop: it prints the
// verdict in one line that names its row of docs/troubleshooting.md, and
// saves the picture of what it judged. It leaves none of its own windows and
// changes no setting; the program runs on until its user ends it, and this
// tool then ends with the program's exit status.

#include "idle.h"
#include "judgements.h"
#include "programs.h"
#include "verdicts.h"

#include <csignal>
#include <cstdlib>
#include <functional>
#include <iomanip>
#include <iostream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>

using namespace harness;

namespace {

// The program's process group, once it runs: the signals that would end a
// program started from the terminal (Ctrl+C, a hang-up) go on to it.
volatile std::sig_atomic_t forwarded_to = 0;

void forward(int signal)
{
    if (forwarded_to > 0) {
        ::kill(-static_cast<pid_t>(forwarded_to), signal);
    } else {
        std::_Exit(128 + signal);
    }
}

void forward_signals()
{
    struct sigaction action = {};
    action.sa_handler = forward;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        sigaction(signal, &action, nullptr);
    }
}

constexpr char no_picture[] = "==> no picture: nothing of the screen could be read";

void say(const std::string &line)
{
    std::cout << line << std::endl;
}

// The program's windows: its process's, or where the server cannot tell its
// process (a client through ssh's forwarding), those of the clients that
// connected since the program started.
using Candidates = std::function<std::vector<Window>()>;
Candidates windows_of_program(const Connection &x, pid_t pid, const std::set<XID> &earlier_clients)
{
    return [&x, pid, &earlier_clients] {
        auto windows = x.windows_of(pid);
        if (windows.empty()) {
            std::set<XID> later;
            for (XID base : x.client_bases()) {
                if (earlier_clients.count(base) == 0) {
                    later.insert(base);
                }
            }
            windows = x.windows_of_clients(later);
        }
        return windows;
    };
}

// The program's window, viewable, once the program has handled what the
// server sent it (its first exposure) and sits idle; what was seen instead,
// at once where it ended.
Result<Window> settled_window(const Connection &x, Process &process, const Candidates &candidates)
{
    auto window = x.wait_for_result<Window>([&]() -> Result<Window> {
        if (!process.running()) {
            return never("it ended before it showed a window");
        }
        for (Window candidate : candidates()) {
            if (x.viewable(candidate)) {
                return candidate;
            }
        }
        return not_yet("it showed no window");
    });
    if (!window) {
        return window;
    }
    if (auto idle = wait_idle(process, x.display()); !idle) {
        return never(idle.seen());
    }
    return window;
}

// Whether the first frame came, and when, as the tests wait for it. The
// program sits idle by now: it has drawn what it draws.
void report_first_frame(const Connection &x, Process &process, const Candidates &candidates, const Program &program,
                        Clock::time_point started)
{
    const auto frame = wait_first_frame(x, process, candidates, program,
                                        {.timeout = quiet_period, .sizing = Sizing::by_window_manager});
    if (!frame) {
        say("==> " + frame.seen());
        return;
    }
    const std::chrono::duration<double> after = Clock::now() - started;
    std::ostringstream line;
    line << "==> " << program.name << "'s first frame came " << std::fixed << std::setprecision(2) << after.count()
         << " s after its start";
    say(line.str());
}

void judge(const Connection &x, Process &process, const Program &program, const std::string &picture,
           const std::set<XID> &earlier_clients)
{
    const auto started = Clock::now();
    const auto candidates = windows_of_program(x, process.pid(), earlier_clients);
    const auto window = settled_window(x, process, candidates);
    if (!window) {
        const auto status = process.wait_exit(no_wait);
        if (status) {
            std::ostringstream with;
            with << *status;
            say(verdict::line(program.name, verdict::did_not_start_with_status,
                              {{"seen", window.seen()}, {"status", with.str()}}));
        } else {
            say(verdict::line(program.name, verdict::did_not_start, {{"seen", window.seen()}}));
        }
        return;
    }
    report_first_frame(x, process, candidates, program, started);
    const auto judgement =
        &program == &glwindow() ? verdict::judge_glwindow(x, *window) : verdict::judge_transparent(x, *window);
    say(judgement.line);
    if (judgement.picture) {
        write_png(*judgement.picture, picture);
        say("==> the picture of what was judged: " + picture);
    } else {
        say(no_picture);
    }
}

// The verdict where the display cannot be judged: the tool cannot connect,
// or the server offers it none of the extensions through which the
// harness's connection finds a client's windows and follows the server;
// empty where it can be.
std::string why_not_judged(const Program &program, const std::string &display_name)
{
    Display *display = XOpenDisplay(display_name.c_str());
    if (display == nullptr) {
        return verdict::line(program.name, verdict::tool_cannot_connect, {{"display", display_name}});
    }
    std::string missing;
    for (const char *extension : {"X-Resource", "XFIXES"}) {
        int opcode = 0, event = 0, error = 0;
        if (XQueryExtension(display, extension, &opcode, &event, &error) == False) {
            missing += (missing.empty() ? "" : " and ") + std::string(extension);
        }
    }
    XCloseDisplay(display);
    if (missing.empty()) {
        return "";
    }
    return verdict::line(program.name, verdict::windows_hidden, {{"missing", missing}});
}

int run(const Program &program, const std::string &picture)
{
    const char *display = std::getenv("DISPLAY");
    const std::string display_name = display != nullptr ? display : "";
    const auto why_not = why_not_judged(program, display_name);
    // The judging's connection, made before the program starts so that the
    // program's client is told from those that came before; it stays open,
    // its windows all destroyed and hearing nothing more, while the program runs.
    const auto x = why_not.empty() ? std::make_unique<Connection>(display_name) : nullptr;
    const auto earlier_clients = x ? x->client_bases() : std::set<XID>{};
    Process process(program.path, {.passes_output_on = true});
    forwarded_to = process.pid();
    if (x) {
        judge(*x, process, program, picture, earlier_clients);
        for (const auto &error : x->unexpected_errors()) {
            say("==> an X error that the judging did not expect: " + error);
        }
        XSelectInput(x->display(), x->root(), NoEventMask);
        x->sync();
    } else {
        say(why_not);
        say(no_picture);
    }
    if (process.running()) {
        say("==> " + program.name + " runs on: end it as you would (" +
            (program.quit_key.empty() ? "" : program.quit_key + " or ") + "its close button)");
    }
    std::optional<ExitStatus> status;
    while (!(status = process.wait_exit(std::chrono::hours(24)))) {
    }
    return status->exited ? status->code : 128 + status->signal;
}

}  // namespace

int main(int argc, char *argv[])
{
    const std::string name = argc == 3 ? argv[1] : "";
    if (name != "glwindow" && name != "transparent") {
        std::cerr << "usage: verdict glwindow|transparent PICTURE.png (on the display that DISPLAY names)\n";
        return 2;
    }
    if (std::getenv("DISPLAY") == nullptr) {
        std::cerr << "verdict: DISPLAY is not set\n";
        return 2;
    }
    forward_signals();
    try {
        return run(name == "glwindow" ? glwindow() : transparent(), argv[2]);
    } catch (const std::exception &error) {
        std::cerr << "verdict: " << error.what() << "\n";
        return 1;
    }
}
