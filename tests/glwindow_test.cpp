// glwindow against a real X server: its window, its scene, its keys, its
// click stopwatch, the close request and what happens when start-up fails.

// GoogleTest comes before the X headers, whose macros (None, Bool) it would trip over.
#include <gtest/gtest.h>

#include "cases.h"
#include "expectations.h"
#include "fixture.h"
#include "input.h"
#include "platform.h"
#include "preload.h"
#include "temporary_folder.h"
#include "tool_paths.h"

#include <GL/glx.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

using namespace harness;

namespace {

constexpr std::uint32_t black = 0x000000;

// glwindow running on a private server, with its first frame on the screen
// and the pointer and keyboard focus on its window.
class Glwindow : public ProgramTest {
protected:
    void SetUp() override { launch_glwindow(); }

    void launch_glwindow(const StartOptions &options = {})
    {
        ASSERT_NO_FATAL_FAILURE(launch(glwindow(), options));
        if (IsSkipped()) {
            return;
        }
        point_at(glwindow().middle());
    }

    // Ends the program with q and returns what it wrote on standard output.
    std::string quit_with_q()
    {
        input().key(window, "q");
        EXPECT_EQ(program->wait_exit(), exited_with(0));
        EXPECT_EQ(program->err(), "");
        return program->out();
    }
};

// --- The window --------------------------------------------------------------

// The window as the server reports it, before any window manager acts.
void expect_window_as_created(const Connection &x, Window window)
{
    Display *display = x.display();
    XWindowAttributes attributes = expect_own_top_level(x, window, glwindow().size);
    EXPECT_EQ(attributes.all_event_masks, KeyPressMask | ButtonPressMask | ExposureMask);

    // The visual: single-buffered RGBA with a depth buffer of 24 bits or more.
    XVisualInfo wanted{};
    wanted.visualid = XVisualIDFromVisual(attributes.visual);
    int count = 0;
    XVisualInfo *info = XGetVisualInfo(display, VisualIDMask, &wanted, &count);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(attributes.depth, info->depth);
    int rgba = 0, double_buffered = 1, depth_size = 0;
    glXGetConfig(display, info, GLX_RGBA, &rgba);
    glXGetConfig(display, info, GLX_DOUBLEBUFFER, &double_buffered);
    glXGetConfig(display, info, GLX_DEPTH_SIZE, &depth_size);
    XFree(info);
    EXPECT_TRUE(rgba);
    EXPECT_FALSE(double_buffered);
    EXPECT_GE(depth_size, 24);

    // WM_PROTOCOLS, holding WM_DELETE_WINDOW alone, is its only property.
    EXPECT_EQ(x.property_names(window), std::vector<std::string>{"WM_PROTOCOLS"});
    EXPECT_EQ(x.protocol_names(window), std::vector<std::string>{"WM_DELETE_WINDOW"});
}

TEST_F(Glwindow, WindowIsTheOneAskedFor)
{
    expect_window_as_created(x(), window);
    EXPECT_EQ(quit_with_q(), direct_line);
}

// What glwindow asks glXChooseVisual for, as the call receives it
// (tests/preload/record_visual_request.cpp): a server may give the same
// visual for another list.
class GlwindowVisualRequest : public Glwindow {
protected:
    void SetUp() override
    {
        Environment env = preloading(tools::record_visual_request_library);
        env["VISUAL_REQUEST_FILE"] = record;
        launch_glwindow({.env = env});
    }

    // Each call's list, one a line.
    std::vector<std::vector<int>> requests() const
    {
        std::vector<std::vector<int>> lists;
        std::ifstream in(record);
        for (std::string line; std::getline(in, line);) {
            std::istringstream entries(line);
            lists.emplace_back(std::istream_iterator<int>(entries), std::istream_iterator<int>());
        }
        return lists;
    }

    TemporaryFolder folder{"visual-request"};
    std::string record = folder.path() + "/requests";
};

TEST_F(GlwindowVisualRequest, AsksOnceForRgbaWithADepthBufferOf24Bits)
{
    EXPECT_EQ(quit_with_q(), direct_line);
    const std::vector<int> asked{GLX_RGBA, GLX_DEPTH_SIZE, 24, None};
    EXPECT_EQ(requests(), std::vector<std::vector<int>>{asked}) << "glXChooseVisual's attribute lists, in order";
}

// Command-line arguments of any kind change neither the window nor the output.
class GlwindowArguments : public Glwindow, public ::testing::WithParamInterface<CommandLine> {
protected:
    void SetUp() override { launch_glwindow({.args = GetParam().args}); }
};

TEST_P(GlwindowArguments, ChangeNothing)
{
    expect_window_as_created(x(), window);
    EXPECT_EQ(quit_with_q(), direct_line);
}

INSTANTIATE_TEST_SUITE_P(Glwindow, GlwindowArguments, ::testing::ValuesIn(ignored_command_lines()),
                         [](const auto &info) { return info.param.name; });

// --- Start-up line -----------------------------------------------------------

TEST_F(Glwindow, SaysOnceThatItsContextRendersDirectly)
{
    EXPECT_EQ(quit_with_q(), direct_line);
}

class GlwindowIndirect : public ProgramTest {};

TEST_F(GlwindowIndirect, SaysOnceThatItsContextRendersIndirectly)
{
    if (auto fault = indirect_glx_fault()) {
        // Where the server goes down under indirect GLX, glwindow still gets
        // its context and says which kind it is; the server then dies as the
        // context is bound, and Xlib's handler of the lost connection reports
        // it and ends glwindow with status 1.
        start_desktop(desktop_named("bare-x"), {.xvfb_args = {"+iglx"}});
        start(glwindow(), {.env = {{"LIBGL_ALWAYS_INDIRECT", "1"}}});
        EXPECT_EQ(program->wait_exit(), exited_with(1));
        EXPECT_EQ(program->out(), indirect_line);
        EXPECT_NE(program->err().find("X connection to " + desktop->name() + " broken"), std::string::npos);
        EXPECT_TRUE(desktop->wait_server_exit()) << "the server outlived glwindow's indirect context";
        GTEST_SKIP() << *fault;
    }
    // Through the server's indirect GLX nothing shows, so only the line and
    // a clean quit are checked.
    start_desktop(desktop_named("bare-x"), {.xvfb_args = {"+iglx"}});
    start(glwindow(), {.env = {{"LIBGL_ALWAYS_INDIRECT", "1"}}});
    auto found = desktop->wait_for_window(*program);
    ASSERT_TRUE(found) << found.seen();
    window = *found;
    auto idle = wait_idle(*program, x().display());
    ASSERT_TRUE(idle) << idle.seen();
    point_at(glwindow().middle());
    input().key(window, "q");
    expect_clean_exit(indirect_line);
}

// --- The scene ---------------------------------------------------------------

// Red exactly over columns 200 to 599 and rows 150 to 449 of the 800 x 600
// window, black elsewhere.
void expect_scene(const Connection &x, Window window)
{
    const auto [width, height] = glwindow().size;
    auto pixels = x.pixels(window, 0, 0, width, height);
    ASSERT_EQ(pixels.size(), static_cast<size_t>(width) * height);
    int wrong = 0;
    for (int y = 0; y < static_cast<int>(height); ++y) {
        for (int x = 0; x < static_cast<int>(width); ++x) {
            bool inside = x >= 200 && x < 600 && y >= 150 && y < 450;
            std::uint32_t expected = inside ? red : black;
            std::uint32_t actual = pixels[static_cast<size_t>(y) * width + static_cast<size_t>(x)] & 0xffffff;
            if (actual != expected && ++wrong <= 5) {
                ADD_FAILURE() << "pixel (" << x << ", " << y << ") is 0x" << std::hex << actual << ", not 0x"
                              << expected;
            }
        }
    }
    EXPECT_EQ(wrong, 0) << "pixels differ from the scene";
}

TEST_F(Glwindow, DrawsARedSquareOverTheMiddleHalf)
{
    expect_scene(x(), window);
}

TEST_F(Glwindow, DrawsTheSquareAgainOnANewExposure)
{
    // Once the clear is done the window is black until glwindow draws again.
    XClearArea(x().display(), window, 0, 0, 0, 0, True);
    x().sync();
    ASSERT_TRUE(x().wait_for([&] { return first_frame_shown(x(), window, glwindow(), Sizing::by_program); }));
    expect_scene(x(), window);
    EXPECT_EQ(quit_with_q(), direct_line);
}

// --- Keys --------------------------------------------------------------------

TEST_F(Glwindow, EndsOnQWithoutHandlingWhatIsQueuedBehindIt)
{
    // Two presses after q would make a stopwatch line if they were handled.
    Display *display = x().display();
    fake_key(display, XKeysymToKeycode(display, XStringToKeysym("q")));
    fake_click(display, 1);
    fake_click(display, 1);
    x().sync();
    expect_clean_exit(direct_line);
}

struct Keystroke {
    std::string key{};
    std::vector<std::string> modifiers{};  // held around the key
};

struct KeyCase {
    std::string name{};
    std::vector<Keystroke> strokes{};
};
void PrintTo(const KeyCase &c, std::ostream *out)
{
    *out << c.name;
}

class GlwindowKeys : public Glwindow, public ::testing::WithParamInterface<KeyCase> {
protected:
    void expect_strokes_leave_it_running()
    {
        for (const auto &stroke : GetParam().strokes) {
            input().key(window, stroke.key, stroke.modifiers);
        }
        expect_still_running();
        if (!program->running()) {
            return;  // a key ended it: there is nothing left to quit
        }
        EXPECT_EQ(quit_with_q(), direct_line);
    }
};

TEST_P(GlwindowKeys, LeaveItRunning)
{
    expect_strokes_leave_it_running();
}

// Keys whose translation stores no text.
const std::vector<KeyCase> keys_without_text{
    {.name = "ShiftAlone", .strokes = {{.key = "Shift_L"}}},
    {.name = "Arrow", .strokes = {{.key = "Left"}}},
    {.name = "FunctionKey", .strokes = {{.key = "F1"}}},
};

const Keystroke caps_lock{.key = "Caps_Lock"};
const std::vector<KeyCase> key_cases = [] {
    std::vector<KeyCase> cases{
        {.name = "ShiftQ", .strokes = {{.key = "q", .modifiers = {"Shift_L"}}}},
        {.name = "ControlQ", .strokes = {{.key = "q", .modifiers = {"Control_L"}}}},
        {.name = "CapsLockQ", .strokes = {caps_lock, {.key = "q"}, caps_lock}},
        {.name = "OtherLetter", .strokes = {{.key = "w"}}},
        {.name = "Escape", .strokes = {{.key = "Escape"}}},
    };
    cases.insert(cases.end(), keys_without_text.begin(), keys_without_text.end());
    return cases;
}();

INSTANTIATE_TEST_SUITE_P(Glwindow, GlwindowKeys, ::testing::ValuesIn(key_cases),
                         [](const auto &info) { return info.param.name; });

// glwindow reads the translated text only where it is one byte: where the
// translation stores none, the buffer's first byte is whatever it held, here
// a q (tests/preload/stale_text.cpp, which also rebinds F2 to "quit").
class GlwindowKeysOverAStaleQ : public GlwindowKeys {
protected:
    void SetUp() override { launch_glwindow({.env = preloading(tools::stale_text_library)}); }
};

TEST_P(GlwindowKeysOverAStaleQ, LeaveItRunning)
{
    expect_strokes_leave_it_running();
}

const std::vector<KeyCase> stale_q_cases = [] {
    std::vector<KeyCase> cases = keys_without_text;
    cases.push_back({.name = "FourBytesFromQ", .strokes = {{.key = "F2"}}});
    return cases;
}();

INSTANTIATE_TEST_SUITE_P(Glwindow, GlwindowKeysOverAStaleQ, ::testing::ValuesIn(stale_q_cases),
                         [](const auto &info) { return info.param.name; });

// --- Click stopwatch ---------------------------------------------------------

struct PressCase {
    std::string name{};
    int presses = 0;
    size_t lines = 0;  // that the stopwatch prints
};
void PrintTo(const PressCase &c, std::ostream *out)
{
    *out << c.name;
}

class GlwindowStopwatch : public Glwindow, public ::testing::WithParamInterface<PressCase> {};

TEST_P(GlwindowStopwatch, PrintsOneLinePerPairOfPresses)
{
    // Presses cycle through buttons 1 to 5: the wheel's steps count too.
    for (int i = 0; i < GetParam().presses; ++i) {
        input().click(window, static_cast<unsigned>(i % 5 + 1));
    }
    auto lines = lines_of(quit_with_q());
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front() + "\n", direct_line);
    lines.erase(lines.begin());
    EXPECT_EQ(lines.size(), GetParam().lines);
    for (const auto &line : lines) {
        EXPECT_TRUE(whole_seconds(line)) << "not a whole number of seconds: \"" << line << "\"";
    }
}

INSTANTIATE_TEST_SUITE_P(Glwindow, GlwindowStopwatch,
                         ::testing::Values(PressCase{.name = "OnePressStartsOnly", .presses = 1, .lines = 0},
                                           PressCase{.name = "TwoPressesMeasureOnce", .presses = 2, .lines = 1},
                                           PressCase{.name = "TenPressesOverAllButtons", .presses = 10, .lines = 5},
                                           PressCase{.name = "AnOddLastPressAddsNothing", .presses = 11, .lines = 5}),
                         [](const auto &info) { return info.param.name; });

// The clock is moved between the two presses of a measurement.
struct ClockCase {
    std::string name{};
    std::string offset{};    // libfaketime's offset for the second press
    long seconds = 0;        // the line expected, and the real seconds that pass between the presses
    bool past_2038 = false;  // the second press comes after 2038-01-19, past a 32-bit count of seconds
};
void PrintTo(const ClockCase &c, std::ostream *out)
{
    *out << c.name;
}

class GlwindowClock : public Glwindow, public ::testing::WithParamInterface<ClockCase> {
protected:
    void SetUp() override
    {
        clock_file = std::filesystem::path(folder.path()) / "clock";
        set_clock("+0");
        // Libraries that the environment preloads already stay preloaded.
        std::string preload = tools::faketime_library;
        if (const char *others = std::getenv("LD_PRELOAD")) {
            preload += std::string(":") + others;
        }
        launch_glwindow({.env = {{"LD_PRELOAD", preload},
                                 {"FAKETIME", std::nullopt},
                                 {"FAKETIME_TIMESTAMP_FILE", clock_file.string()},
                                 {"FAKETIME_NO_CACHE", "1"},
                                 {"FAKETIME_DONT_FAKE_MONOTONIC", "1"}}});
    }
    // Replaced whole, so that the program never reads a half-written file.
    void set_clock(const std::string &offset)
    {
        auto next = clock_file.string() + ".next";
        std::ofstream(next) << offset << "\n";
        std::filesystem::rename(next, clock_file);
    }
    const TemporaryFolder folder{"glwindow-clock"};  // private, removed with the clock's file
    std::filesystem::path clock_file;
};

TEST_P(GlwindowClock, CountsTheWallClockAsItIs)
{
    if (GetParam().past_2038 && sizeof(std::time_t) < 8) {
        GTEST_SKIP() << "time_t has " << 8 * sizeof(std::time_t) << " bits here: this system's clock ends in 2038";
    }
    // However long a busy machine takes between the presses, no more real
    // time passes between them than between these two readings.
    const std::time_t before = std::time(nullptr);
    input().click(window, 1);
    auto idle = wait_idle(*program, x().display());
    ASSERT_TRUE(idle) << idle.seen();
    set_clock(GetParam().offset);
    input().click(window, 3);
    auto lines = lines_of(quit_with_q());
    const long passed = static_cast<long>(std::time(nullptr) - before);
    ASSERT_EQ(lines.size(), 2u);
    long seconds = std::strtol(lines[1].c_str(), nullptr, 10);
    EXPECT_TRUE(seconds >= GetParam().seconds && seconds <= GetParam().seconds + passed)
        << "line: " << lines[1] << ", " << passed << " s from before the first press to the end";
    EXPECT_EQ(lines[1], std::to_string(seconds));
}

INSTANTIATE_TEST_SUITE_P(Glwindow, GlwindowClock,
                         ::testing::Values(ClockCase{.name = "SetBack", .offset = "-10", .seconds = -10},
                                           ClockCase{.name = "SetForward", .offset = "+3600", .seconds = 3600},
                                           ClockCase{.name = "SetPastTheYear2038",
                                                     .offset = "+400000000",
                                                     .seconds = 400000000,
                                                     .past_2038 = true}),
                         [](const auto &info) { return info.param.name; });

// glwindow with its standard output on a pipe of the test's own, which
// nothing reads while the program runs: what the pipe holds is what the
// program has written.
class GlwindowIntoAPipe : public Glwindow {
protected:
    void SetUp() override
    {
        ASSERT_EQ(pipe2(pipe_, O_CLOEXEC), 0);
        const std::string writer = std::to_string(pipe_[1]);
        launch_glwindow({.wrapper = {"/bin/sh", "-c", "exec \"$0\" >&" + writer}, .inherited_fds = {pipe_[1]}});
    }
    void TearDown() override
    {
        Glwindow::TearDown();
        close(pipe_[0]);
        close(pipe_[1]);
    }
    std::string written() const
    {
        int size = 0;
        ioctl(pipe_[0], FIONREAD, &size);
        std::string text(static_cast<size_t>(size), '\0');
        EXPECT_EQ(read(pipe_[0], text.data(), text.size()), size);
        return text;
    }
    int pipe_[2] = {-1, -1};
};

TEST_F(GlwindowIntoAPipe, WritesItsLinesAsItEndsNotBefore)
{
    // Standard output keeps its ordinary buffering, which a pipe makes full:
    // the two lines are far from filling the buffer.
    input().click(window, 1);
    input().click(window, 2);
    auto idle = wait_idle(*program, x().display());
    ASSERT_TRUE(idle) << idle.seen();
    EXPECT_EQ(written(), "") << "written before the program ended";
    input().key(window, "q");
    EXPECT_EQ(program->wait_exit(), exited_with(0));
    auto lines = lines_of(written());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0] + "\n", direct_line);
    EXPECT_TRUE(whole_seconds(lines[1])) << lines[1];
}

// --- Close request -----------------------------------------------------------

TEST_F(Glwindow, EndsOnTheCloseRequest)
{
    close_request();
    expect_clean_exit(direct_line);
}

TEST_F(Glwindow, IgnoresOtherClientMessages)
{
    x().send_client_message(window, x().atom("GLWINDOW_TEST_MESSAGE"), 32, x().atom("WM_DELETE_WINDOW"));
    x().send_client_message(window, x().atom("WM_PROTOCOLS"), 32, x().atom("WM_TAKE_FOCUS"));
    x().send_client_message(window, x().atom("WM_PROTOCOLS"), 32, 0);
    expect_still_running();
    EXPECT_EQ(quit_with_q(), direct_line);
}

}  // namespace
