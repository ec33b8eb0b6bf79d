// A wait of the harness for something of a process's (its first frame, a
// companion's selection) ends as soon as the process has ended, well before
// its deadline, and says how the process ended and what it wrote on standard
// error.

#include <gtest/gtest.h>

#include "cases.h"
#include "fixture.h"

#include <fnmatch.h>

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

// Whether the text is "NAME ended with status CODE before AWAITED" and what
// the process wrote on standard error, each of whose lines matches its
// fnmatch(3) pattern.
Check says_it_ended(const std::string &text, const std::string &name, int code, const std::string &awaited,
                    const std::vector<std::string> &lines)
{
    const std::string head = name + " ended with status " + std::to_string(code) + " before " + awaited;
    const std::string wrote = lines.empty() ? ", and wrote nothing on standard error" : "; it wrote on standard error:";
    const auto said = lines_of(text);
    bool matches = !said.empty() && said[0] == head + wrote && said.size() == lines.size() + 1;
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
    auto said = says_it_ended(end.seen, ending.program->name, 1, "its first frame", ending.writes);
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
    int status = 1;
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
         .status = 3,
         .awaited = "it took _NET_WM_CM_S0",
         .writes = {"no screen for me"}},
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
        says_it_ended(end.seen, ending.desktop.companions.front().name, ending.status, ending.awaited, ending.writes);
    EXPECT_TRUE(said) << "it says:\n" << said.seen();
}

INSTANTIATE_TEST_SUITE_P(, CompanionWait, ::testing::ValuesIn(ending_companion_rows()),
                         [](const auto &info) { return info.param->name; });

}  // namespace
