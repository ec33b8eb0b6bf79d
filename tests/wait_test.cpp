// A wait of the harness for something of a process's (its first frame, a
// companion's selection) ends as soon as the process has ended, well before
// its deadline, and says how the process ended and what it wrote on standard
// error; it is not ended so where the process did what was awaited before it
// ended; and a companion whose start is stuck is started once more, once.

#include <gtest/gtest.h>

#include "cases.h"
#include "fixture.h"
#include "temporary_folder.h"
#include "tool_paths.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <utility>

using namespace harness;

namespace {

// The end of a wait: whether it came before the wait's deadline, which it
// only does where something ended it, and what it saw.
struct WaitEnd {
    bool before_deadline = false;
    std::string seen{};
};
template <typename Wait> WaitEnd wait_ending(Duration timeout, const Wait &wait)
{
    const auto deadline = deadline_after(timeout);
    std::string seen = wait();
    return {.before_deadline = Clock::now() < deadline, .seen = seen};
}

// Whether the text is "NAME ENDED before AWAITED" ("ended with status 1",
// "was killed by signal 9 (Killed)") and what the process wrote on standard
// error, each of whose lines matches its fnmatch(3) pattern, and nothing
// more: not even a blank line at the end.
Check says_it_ended(const std::string &text, const std::string &name, const std::string &ended,
                    const std::string &awaited, const std::vector<std::string> &lines)
{
    const std::string head = name + " " + ended + " before " + awaited;
    const std::string wrote = lines.empty() ? ", and wrote nothing on standard error" : "; it wrote on standard error:";
    std::vector<std::string> said;
    for (std::size_t start = 0, end = 0; end != std::string::npos; start = end + 1) {
        end = text.find('\n', start);
        said.push_back(text.substr(start, end == std::string::npos ? end : end - start));
    }
    bool matches = said[0] == head + wrote && said.size() == lines.size() + 1;
    for (size_t i = 0; matches && i < lines.size(); ++i) {
        matches = fnmatch(lines[i].c_str(), said[i + 1].c_str(), 0) == 0;
    }
    return matches ? holds() : not_yet(text);
}

// --- A program that ends before its first frame ----------------------------------------

// A program that the server refuses at once, and what it writes then.
struct EndingProgram {
    std::string name{};
    const Program *program = nullptr;
    ServerOptions server{};
    Environment env{};
    std::vector<std::string> writes{};  // the lines on standard error, fnmatch(3) patterns
};
void PrintTo(const EndingProgram &row, std::ostream *out)
{
    *out << row.name;
}

std::vector<EndingProgram> ending_programs()
{
    return {
        // Without +iglx the server refuses the indirect context, and Xlib
        // reports the refusal after glwindow's line.
        {.name = "GlwindowRefusedIndirectRendering",
         .program = &glwindow(),
         .env = {{"LIBGL_ALWAYS_INDIRECT", "1"}},
         .writes = {"glwindow: cannot create a GLX rendering context on display \"*\" *",
                    "X Error of failed request:  BadValue *", "  Major opcode of failed request:  * (GLX)",
                    "  Minor opcode of failed request:  3 (X_GLXCreateContext)", "  Value in failed request:  0x0",
                    "  Serial number of failed request:  *", "  Current serial number in output stream:  *"}},
        {.name = "TransparentWithoutDepth32Visual",
         .program = &transparent(),
         .server = {.xvfb_args = {"-extension", "Composite"}},
         .writes = {"transparent: no depth-32 TrueColor visual on display \"*\""}},
    };
}

class FirstFrameWait : public ProgramTest, public ::testing::WithParamInterface<EndingProgram> {};

TEST_P(FirstFrameWait, EndsWhenTheProgramEnds)
{
    const EndingProgram &ending = GetParam();
    start_desktop(desktop_named("bare-x"), ending.server);
    start(*ending.program, {.env = ending.env});
    const auto end = wait_ending(default_timeout, [&] {
        auto shown = wait_first_frame(x(), *program, *ending.program);
        EXPECT_FALSE(shown);
        EXPECT_TRUE(shown.done()) << "the wait was not ended by the program's end: " << shown.seen();
        return shown.seen();
    });
    EXPECT_TRUE(end.before_deadline) << "the wait lasted until its deadline: " << end.seen;
    auto said = says_it_ended(end.seen, ending.program->name, "ended with status 1", "its first frame", ending.writes);
    EXPECT_TRUE(said) << "it says:\n" << said.seen();
}

INSTANTIATE_TEST_SUITE_P(, FirstFrameWait, ::testing::ValuesIn(ending_programs()),
                         [](const auto &info) { return info.param.name; });

// --- A companion that ends before it is ready --------------------------------------------

// A desktop whose window manager or compositor ends at once, and what the
// desktop's start says then.
struct EndingCompanion {
    std::string name{};
    DesktopDescription desktop{};
    std::string ended = "ended with status 1";
    std::string awaited{};
    std::vector<std::string> writes{};
};
void PrintTo(const EndingCompanion *row, std::ostream *out)
{
    *out << row->name;
}

const std::vector<EndingCompanion> &ending_companions()
{
    static const std::vector<EndingCompanion> rows{
        {.name = "FalseAsWindowManager",
         .desktop = {.name = "false-wm",
                     .companions = {{.name = "false", .path = "/bin/false", .selections = {"WM_S0"}}}},
         .awaited = "it took WM_S0"},
        // One that owns no selection is ready once it takes the root's redirect.
        {.name = "FalseWithoutSelections",
         .desktop = {.name = "false-redirect", .companions = {{.name = "false", .path = "/bin/false"}}},
         .awaited = "it took the screen's window management"},
        {.name = "CompositorThatSaysWhy",
         .desktop = {.name = "ending-compositor",
                     .companions = {{.name = "sh",
                                     .path = "/bin/sh",
                                     .args = {"-c", "echo 'no screen for me' >&2; exit 3"},
                                     .selections = {"_NET_WM_CM_S0"}}}},
         .ended = "ended with status 3",
         .awaited = "it took _NET_WM_CM_S0",
         .writes = {"no screen for me"}},
        // Killed, it has no exit status at all.
        {.name = "KilledWindowManager",
         .desktop = {.name = "killed-wm",
                     .companions =
                         {{.name = "sh", .path = "/bin/sh", .args = {"-c", "kill -KILL $$"}, .selections = {"WM_S0"}}}},
         .ended = "was killed by signal 9 (Killed)",
         .awaited = "it took WM_S0"},
    };
    return rows;
}

class CompanionWait : public ::testing::TestWithParam<const EndingCompanion *> {};

std::vector<const EndingCompanion *> ending_companion_rows()
{
    std::vector<const EndingCompanion *> rows;
    for (const auto &row : ending_companions()) {
        rows.push_back(&row);
    }
    return rows;
}

TEST_P(CompanionWait, EndsWhenTheCompanionEnds)
{
    const EndingCompanion &ending = *GetParam();
    const auto end = wait_ending(default_timeout, [&] {
        try {
            Desktop desktop(ending.desktop);
            ADD_FAILURE() << "the desktop started";
            return std::string();
        } catch (const std::exception &error) {
            return std::string(error.what());
        }
    });
    EXPECT_TRUE(end.before_deadline) << "the wait lasted until its deadline: " << end.seen;
    auto said =
        says_it_ended(end.seen, ending.desktop.companions.front().name, ending.ended, ending.awaited, ending.writes);
    EXPECT_TRUE(said) << "it says:\n" << said.seen();
}

INSTANTIATE_TEST_SUITE_P(, CompanionWait, ::testing::ValuesIn(ending_companion_rows()),
                         [](const auto &info) { return info.param->name; });

// --- A process that did what was awaited, then ended ---------------------------------------

// When a process that the wait watches ends: before the wait began, or
// while a try that saw nothing yet was under way, as when the process does
// what was awaited just after the try looked, and ends at once.
enum class EndsWhen { before_the_wait, during_a_try };
struct DoneThenEnded {
    std::string name{};
    EndsWhen ends{};
};
void PrintTo(const DoneThenEnded &row, std::ostream *out)
{
    *out << row.name;
}

std::vector<DoneThenEnded> done_then_ended()
{
    return {{.name = "BeforeTheWait", .ends = EndsWhen::before_the_wait},
            {.name = "DuringATry", .ends = EndsWhen::during_a_try}};
}

class DoneBeforeItEnded : public ::testing::TestWithParam<DoneThenEnded> {};

TEST_P(DoneBeforeItEnded, IsSeenNotReportedAsEndedBefore)
{
    // The process says "ready" and ends once the test closes its end of a
    // pipe, which the process reads to its end first.
    int pipe_fds[2];
    ASSERT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
    const std::string release = "/dev/fd/" + std::to_string(pipe_fds[0]);
    Process process("/bin/sh", {.args = {"-c", "cat " + release + "; echo ready"}, .inherited_fds = {pipe_fds[0]}});
    close(pipe_fds[0]);
    const auto let_it_end = [&] {
        close(pipe_fds[1]);
        ASSERT_TRUE(process.wait_exit());
    };
    if (GetParam().ends == EndsWhen::before_the_wait) {
        let_it_end();
    }
    bool first_try = true;
    const auto said_ready = unless_ended<std::monostate>(process, "sh", "it said ready", [&]() -> Check {
        if (std::exchange(first_try, false) && GetParam().ends == EndsWhen::during_a_try) {
            let_it_end();
            return not_yet("the try looked before it said ready");
        }
        return process.out() == "ready\n" ? holds() : not_yet("it wrote \"" + process.out() + "\"");
    });
    const auto seen = wait_for_result<std::monostate>(said_ready);
    EXPECT_TRUE(seen) << "the wait saw: " << seen.seen();
}

INSTANTIATE_TEST_SUITE_P(, DoneBeforeItEnded, ::testing::ValuesIn(done_then_ended()),
                         [](const auto &info) { return info.param.name; });

// --- A companion stuck as it starts ----------------------------------------------------------

// Where the companions below mark a start of theirs as stuck (a file that
// they make), for the row's Companion::stuck, which sees only the process.
std::string stuck_mark;
bool marked_stuck(const Process & /*started*/)
{
    return std::filesystem::exists(stuck_mark);
}

// A companion's start, as a shell script: $0 is the file in which each
// start writes a line, $1 the mark of a stuck start, then openbox's command.
struct StuckStart {
    std::string name{};
    std::string script{};
    int starts = 0;        // how many times the desktop starts it
    bool started = false;  // whether the desktop then runs
};
void PrintTo(const StuckStart &row, std::ostream *out)
{
    *out << row.name;
}

std::vector<StuckStart> stuck_starts()
{
    return {
        {.name = "StuckOnce",
         .script = "echo >>\"$0\"; [ -e \"$1\" ] || { : >\"$1\"; exit 75; }; shift; exec \"$@\"",
         .starts = 2,
         .started = true},
        {.name = "StuckEveryTime", .script = "echo >>\"$0\"; : >\"$1\"; exit 75", .starts = 2},
        {.name = "EndsWithoutBeingStuck", .script = "echo >>\"$0\"; exit 1", .starts = 1},
    };
}

class CompanionStart : public ::testing::TestWithParam<StuckStart> {};

TEST_P(CompanionStart, IsMadeOnceMoreWhereItWasStuck)
{
    const TemporaryFolder folder("stuck-start");
    const std::string starts = folder.path() + "/starts";
    stuck_mark = folder.path() + "/stuck";
    const DesktopDescription desktop{
        .name = "stuck-openbox",
        .companions = {{.name = "sh",
                        .path = "/bin/sh",
                        .args = {"-c", GetParam().script, starts, stuck_mark, tools::openbox, "--sm-disable",
                                 "--config-file", tools::openbox_config},
                        .selections = {"WM_S0"},
                        .stuck = marked_stuck}}};
    std::string failure;
    try {
        Desktop started(desktop);
    } catch (const std::exception &error) {
        failure = error.what();
    }
    EXPECT_EQ(failure.empty(), GetParam().started) << failure;
    std::ifstream lines(starts);
    const auto count = std::count(std::istreambuf_iterator<char>(lines), std::istreambuf_iterator<char>(), '\n');
    EXPECT_EQ(count, GetParam().starts) << "the companion was started " << count << " times";
}

INSTANTIATE_TEST_SUITE_P(, CompanionStart, ::testing::ValuesIn(stuck_starts()),
                         [](const auto &info) { return info.param.name; });

}  // namespace
