// How the verdict that scripts/run gives on a display of the person's own
// (tools/verdict) runs the program: the signals it passes on, each as
// itself; the status it ends with; the one "did not start" verdict of a
// program that cannot start; and its waits, which end with what they saw,
// within a bound, where the program ends, is stopped, loses its window, or
// is never mapped. Each case checks the tool's exact line, its status, the
// time it took, and that nothing of the program is left.

#include <gtest/gtest.h>

#include "desktop_table.h"
#include "display_numbers.h"
#include "fixture.h"
#include "platform.h"
#include "preload.h"
#include "temporary_folder.h"
#include "tool_paths.h"
#include "verdicts.h"

#include <X11/extensions/xf86vmode.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

using namespace harness;
using namespace std::chrono_literals;

namespace {

// How long the tool may take, beyond the program's own start, to give a
// verdict that an event or a bounded check answers (2 s on an idle
// machine), on a loaded machine under the sanitizers.
constexpr Duration verdict_bound = 20s;
// How long it may take to end once the program has ended.
constexpr Duration end_bound = 10s;

// The processes that run `path` with DISPLAY naming `display`: the
// program, where the tool left it behind (other tests run the same program
// on displays of their own).
std::vector<pid_t> running_on(const std::string &path, const std::string &display)
{
    std::vector<pid_t> found;
    const std::string wanted = "DISPLAY=" + display;
    for (const auto &entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::error_code error;
        if (std::filesystem::read_symlink(entry.path() / "exe", error) != std::filesystem::path(path)) {
            continue;
        }
        std::ifstream environ(entry.path() / "environ");
        std::string variable;
        while (std::getline(environ, variable, '\0')) {
            if (variable == wanted) {
                found.push_back(std::stoi(name));
            }
        }
    }
    return found;
}

class VerdictRun : public ProgramTest {
protected:
    // Starts the tool, as scripts/run does, on the desktop as the person's display.
    void start_verdict(const Program &run, const Environment &env = {})
    {
        program_under_test = {.name = "verdict"};
        under = &run;
        started = Clock::now();
        program = desktop->start(tools::verdict, {.args = {run.name, folder.path() + "/picture.png"}, .env = env});
    }

    // The tool's lines once one starts with `start`, and when it came; what
    // it wrote instead, once it ended or at the deadline.
    Result<std::vector<std::string>> said(const std::string &start, Duration timeout = default_timeout) const
    {
        return wait_for_result<std::vector<std::string>>(
            [&]() -> Result<std::vector<std::string>> {
                // Looked at first, so that the output read after it is whole.
                const bool ended = !program->running();
                const auto lines = lines_of(program->out());
                if (std::any_of(lines.begin(), lines.end(),
                                [&](const auto &line) { return line.rfind(start, 0) == 0; })) {
                    return lines;
                }
                if (ended) {
                    return never("the tool ended; it wrote: " + program->out() + program->err());
                }
                return not_yet("the tool wrote: " + program->out());
            },
            timeout);
    }

    // The lines about the program: its verdicts.
    std::vector<std::string> verdicts(const std::vector<std::string> &lines) const
    {
        std::vector<std::string> about;
        std::copy_if(lines.begin(), lines.end(), std::back_inserter(about),
                     [&](const auto &line) { return line.rfind(under->name + ": ", 0) == 0; });
        return about;
    }

    // The program that the tool started, once it runs the program's own code.
    pid_t program_pid() const
    {
        const auto pid = wait_for_result<pid_t>([&]() -> Result<pid_t> {
            for (pid_t child : children_of(program->pid())) {
                std::error_code error;
                if (std::filesystem::read_symlink("/proc/" + std::to_string(child) + "/exe", error) == under->path) {
                    return child;
                }
            }
            return program->running() ? not_yet("no child of the tool runs " + under->path)
                                      : never("the tool ended; it wrote: " + program->out() + program->err());
        });
        EXPECT_TRUE(pid) << pid.seen();
        return pid ? *pid : -1;
    }

    // The tool ends within the bound with `status`, and leaves no process of
    // the program's and no window that was not there before it started.
    void expect_end(const ExitStatus &status, Duration bound = end_bound)
    {
        const auto ended = program->wait_exit(bound);
        ASSERT_TRUE(ended) << "the tool still runs " << std::chrono::duration_cast<Duration>(bound).count()
                           << " ms after; it wrote: " << program->out();
        EXPECT_EQ(*ended, status);
        std::vector<pid_t> left;
        EXPECT_TRUE(wait_until([&] {
            left = running_on(under->path, desktop->name());
            return left.empty();
        })) << left.size()
            << " processes of " << under->name << " left on the display, the first " << left.front();
        std::vector<Window> windows;
        EXPECT_TRUE(x().wait_for([&] {
            windows.clear();
            for (Window window : x().top_levels()) {
                if (std::find(before.begin(), before.end(), window) == before.end()) {
                    windows.push_back(window);
                }
            }
            return windows.empty();
        })) << windows.size()
            << " windows on the root that were not there before the tool started";
    }

    // How long since the tool started.
    Duration since_start() const { return std::chrono::duration_cast<Duration>(Clock::now() - started); }

    const TemporaryFolder folder{"verdict-run-test"};
    const Program *under = nullptr;
    Clock::time_point started{};
    std::vector<Window> before{};
};

// How a run that has judged the program ends, and the tool's status then:
// 128 + N where a signal N ended the program (never 0, nor a bare N).
enum class Ending {
    signal_to_the_tool,     // as Ctrl+C or a hang-up reaches the tool from its terminal
    signal_to_the_program,  // from another terminal
    client_killed,          // the server closes the program's connection: it exits 1
    close_request,          // its user closes it
};
struct EndingCase {
    std::string name{};
    Ending ending = Ending::close_request;
    int signal = 0;
    ExitStatus status{};
};
void PrintTo(const EndingCase &row, std::ostream *out)
{
    *out << row.name;
}

const EndingCase ending_rows[] = {
    {.name = "CtrlCEndsTheProgramWith130",
     .ending = Ending::signal_to_the_tool,
     .signal = SIGINT,
     .status = exited_with(130)},
    {.name = "HangUpEndsTheProgramWith129",
     .ending = Ending::signal_to_the_tool,
     .signal = SIGHUP,
     .status = exited_with(129)},
    {.name = "TerminationEndsTheProgramWith143",
     .ending = Ending::signal_to_the_tool,
     .signal = SIGTERM,
     .status = exited_with(143)},
    {.name = "ProgramKilledGives137",
     .ending = Ending::signal_to_the_program,
     .signal = SIGKILL,
     .status = exited_with(137)},
    {.name = "ProgramThatExits1Gives1", .ending = Ending::client_killed, .status = exited_with(1)},
    {.name = "ProgramClosedGives0", .ending = Ending::close_request, .status = exited_with(0)},
};

class VerdictRunEnds : public VerdictRun, public ::testing::WithParamInterface<EndingCase> {};

TEST_P(VerdictRunEnds, WithTheProgramsStatus)
{
    const auto &row = GetParam();
    skip_unless_it_draws_here(glwindow());
    if (IsSkipped()) {
        return;
    }
    start_desktop();
    before = x().top_levels();
    start_verdict(glwindow());
    const auto lines = said("==> glwindow runs on: ");
    ASSERT_TRUE(lines) << lines.seen();
    const pid_t pid = program_pid();
    ASSERT_GT(pid, 0);
    const auto windows = x().windows_of(pid);
    ASSERT_EQ(windows.size(), 1u);
    switch (row.ending) {
    case Ending::signal_to_the_tool:
        program->signal(row.signal);
        break;
    case Ending::signal_to_the_program:
        ::kill(pid, row.signal);
        break;
    case Ending::client_killed:
        XKillClient(x().display(), windows.front());
        x().sync();
        break;
    case Ending::close_request:
        send_close_request(x(), windows.front());
        break;
    }
    expect_end(row.status);
}

INSTANTIATE_TEST_SUITE_P(, VerdictRunEnds, ::testing::ValuesIn(ending_rows),
                         [](const auto &info) { return info.param.name; });

// A signal that comes at once, before the tool has started the program or
// while it starts it, ends the run as it would have ended the program.
TEST_F(VerdictRun, SignalAtOnceLeavesNothing)
{
    start_desktop();
    before = x().top_levels();
    start_verdict(glwindow());
    program->signal(SIGINT);
    // Before the tool has set its handler, the signal ends it as it ends any
    // program, which a shell reports as 130 too: the same to its user.
    const auto ended = program->wait_exit(end_bound);
    ASSERT_TRUE(ended) << "the tool still runs; it wrote: " << program->out();
    if (ended->exited) {
        expect_end(exited_with(130));
    } else {
        expect_end(ExitStatus{.signal = SIGINT});
    }
    EXPECT_EQ(verdicts(lines_of(program->out())), std::vector<std::string>{});
}

// A program that cannot start is one verdict, at once, with its status.
struct StartCase {
    std::string name{};
    ServerOptions server{};
    bool untrusted = false;  // the tool and the program as clients the server holds untrusted (ssh -X)
    bool no_server = false;  // DISPLAY names a display on which no server listens
    std::string says{};      // what glwindow writes on standard error; $display stands for DISPLAY
};
void PrintTo(const StartCase &row, std::ostream *out)
{
    *out << row.name;
}

const StartCase start_rows[] = {
    {.name = "NoGlx",
     .server = {.xvfb_args = {"-extension", "GLX"}},
     .says = "glwindow: no GLX extension on display $display"},
    {.name = "NoServerThere", .no_server = true, .says = "glwindow: cannot open display $display"},
    {.name = "UntrustedAsOverSshX",
     .untrusted = true,
     .says = "glwindow: no GLX extension visible to this client on display $display: untrusted X11 forwarding "
             "(ssh -X) hides GLX, if the server has it; log in with ssh -Y"},
};

class VerdictRunStart : public VerdictRun, public ::testing::WithParamInterface<StartCase> {};

TEST_P(VerdictRunStart, FailureIsOneDidNotStartVerdict)
{
    const auto &row = GetParam();
    start_desktop(desktop_named("bare-x"), row.server);
    before = x().top_levels();
    Environment env;
    std::string display = desktop->name();
    if (row.no_server) {
        display = unused_display_name();
        env["DISPLAY"] = display;
    }
    if (row.untrusted) {
        env["XAUTHORITY"] = desktop->untrusted_authority_file();
    }
    start_verdict(glwindow(), env);
    const auto ended = program->wait_exit(verdict_bound);
    ASSERT_TRUE(ended) << "the tool still runs; it wrote: " << program->out();
    EXPECT_LT(since_start(), verdict_bound);
    EXPECT_EQ(*ended, exited_with(1));
    EXPECT_EQ(verdicts(lines_of(program->out())),
              std::vector<std::string>{
                  verdict::line("glwindow", verdict::did_not_start_with_status,
                                {{"seen", "it ended before it showed a window"}, {"status", "exit status 1"}})});
    EXPECT_EQ(lines_of(program->out()).size(), 1u) << program->out();
    std::string says = row.says;
    says.replace(says.find("$display"), 8, "\"" + display + "\"");
    EXPECT_EQ(program->err(), says + "\n");
    if (row.no_server) {
        release_display_name(display);
    }
    expect_end(exited_with(1));
}

INSTANTIATE_TEST_SUITE_P(, VerdictRunStart, ::testing::ValuesIn(start_rows),
                         [](const auto &info) { return info.param.name; });

// The test's own connection takes the root's structure requests, as a
// window manager does, and never maps what it is asked to map.
void never_map(const Connection &x)
{
    XSelectInput(x.display(), x.root(), SubstructureNotifyMask | SubstructureRedirectMask);
    x.sync();
}

// What the tool says where nothing maps the program's window: within its
// bound, it names the window manager; the program runs on until a signal.
TEST_F(VerdictRun, WindowManagerThatNeverMaps)
{
    skip_unless_it_draws_here(glwindow());
    if (IsSkipped()) {
        return;
    }
    start_desktop();
    never_map(x());
    before = x().top_levels();
    start_verdict(glwindow());
    const auto lines = said("==> glwindow runs on: ", verdict_bound);
    ASSERT_TRUE(lines) << lines.seen();
    EXPECT_LT(since_start(), verdict_bound);
    EXPECT_EQ(verdicts(*lines), std::vector<std::string>{verdict::line("glwindow", verdict::never_mapped)});
    program->signal(SIGINT);
    expect_end(exited_with(130));
}

// A program stopped (SIGSTOP, Ctrl+Z) before it shows its window: the
// verdict says so within its bound, and Ctrl+C still ends it.
TEST_F(VerdictRun, StoppedProgram)
{
    skip_unless_it_draws_here(glwindow());
    if (IsSkipped()) {
        return;
    }
    start_desktop();
    never_map(x());  // so that the window is never shown before the stop
    before = x().top_levels();
    start_verdict(glwindow());
    const pid_t pid = program_pid();
    ASSERT_GT(pid, 0);
    ::kill(pid, SIGSTOP);
    const auto lines = said("==> glwindow runs on: ", verdict_bound);
    ASSERT_TRUE(lines) << lines.seen();
    EXPECT_EQ(verdicts(*lines), std::vector<std::string>{verdict::line("glwindow", verdict::stopped_before,
                                                                       {{"before", "it showed a window"}})});
    program->signal(SIGINT);
    expect_end(exited_with(130));
}

// Another client destroys the program's window: the run ends within its
// bound, whether the program ends by itself or the tool ends it.
TEST_F(VerdictRun, WindowDestroyedByAnotherClient)
{
    skip_unless_it_draws_here(glwindow());
    if (IsSkipped()) {
        return;
    }
    start_desktop();
    before = x().top_levels();
    start_verdict(glwindow());
    const auto lines = said("==> glwindow runs on: ");
    ASSERT_TRUE(lines) << lines.seen();
    const pid_t pid = program_pid();
    ASSERT_GT(pid, 0);
    const auto windows = x().windows_of(pid);
    ASSERT_EQ(windows.size(), 1u);
    {
        const ErrorTrap trap(x());
        XDestroyWindow(x().display(), windows.front());
        x().sync();
    }
    const auto destroyed = Clock::now();
    const auto ended = program->wait_exit(verdict_bound);
    ASSERT_TRUE(ended) << "the tool still runs; it wrote: " << program->out();
    EXPECT_LT(Clock::now() - destroyed, verdict_bound);
    const auto last = lines_of(program->out()).back();
    EXPECT_EQ(last, "==> glwindow's window was destroyed, by another client, and glwindow runs on without one: the "
                    "tool ends it");
    expect_end(exited_with(143));
}

// The tool's own GL context, refused by the server, leaves the rendering
// unknown: not taken for indirect rendering.
TEST_F(VerdictRun, RefusedContextLeavesTheRenderingUnknown)
{
    skip_unless_it_draws_here(glwindow());
    if (IsSkipped()) {
        return;
    }
    start_desktop();
    before = x().top_levels();
    start_verdict(glwindow(), preloading(tools::indirect_verdict_context_library));
    const auto lines = said("==> glwindow runs on: ");
    ASSERT_TRUE(lines) << lines.seen();
    EXPECT_EQ(verdicts(*lines), std::vector<std::string>{verdict::line(
                                    "glwindow", verdict::gl_draws,
                                    {{"red", "120000"},
                                     {"all", "120000"},
                                     {"rendering", "rendering unknown (the server refused the tool's own GL context)"},
                                     {"renderer", "no renderer named"}})});
    program->signal(SIGTERM);
    expect_end(exited_with(143));
}

// A real Xorg offers XFree86-VidModeExtension with a monitor of its own: it
// is not taken for Xwayland, whose screen the tool would not judge.
TEST_F(VerdictRun, XorgWithVidModeIsNotTakenForXwayland)
{
    skip_unless_it_draws_here(transparent());
    if (IsSkipped()) {
        return;
    }
    // The name held, not a temporary: GCC 14 takes a reference that a
    // function returns from a temporary argument for a dangling one.
    const std::string xorg = "xorg";
    const auto &description = desktop_named(xorg);
    if (auto ready = runs_here(description); !ready) {
        GTEST_SKIP() << ready.seen();
    }
    start_desktop(description);
    int event_base = 0, error_base = 0;
    ASSERT_TRUE(XF86VidModeQueryExtension(x().display(), &event_base, &error_base))
        << "the Xorg server offers no XFree86-VidModeExtension";
    before = x().top_levels();
    start_verdict(transparent());
    const auto lines = said("==> transparent runs on: ");
    ASSERT_TRUE(lines) << lines.seen();
    EXPECT_EQ(verdicts(*lines), std::vector<std::string>{verdict::line(
                                    "transparent", verdict::shows_beneath,
                                    {{"owner", "picom owns _NET_WM_CM_S0"}, {"beneath", "52256"}, {"all", "52256"}})});
    program->signal(SIGTERM);
    expect_end(exited_with(143));
}

}  // namespace
