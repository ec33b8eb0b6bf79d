// Both programs on the desktops people use: a bare X server, X servers with
// window managers (openbox; cwm, which reads a window's protocols only when
// it takes the window; i3 and bspwm, which tile), with compositing managers
// (openbox and picom, xfwm4 with its own), and Wayland desktops that run X
// programs through XWayland (weston, sway).

#include <gtest/gtest.h>

#include "cases.h"
#include "fixture.h"

#include <algorithm>
#include <filesystem>
#include <sstream>

using namespace harness;

namespace {

// The desktops of the harness, each under the name of its tests.
struct DesktopCase {
    std::string name;
    DesktopKind kind;
};
void PrintTo(const DesktopCase &c, std::ostream *out)
{
    *out << c.name;
}

const std::vector<DesktopCase> desktop_cases{
    {"BareX", DesktopKind::bare_x},
    {"WindowManager", DesktopKind::openbox},
    {"Compositor", DesktopKind::openbox_picom},
    {"Wayland", DesktopKind::weston},
    {"ProtocolsReadAtManagement", DesktopKind::cwm},
    {"TilingBspwm", DesktopKind::bspwm},
    {"TilingI3", DesktopKind::i3},
    {"XfwmCompositor", DesktopKind::xfwm4},
    {"WaylandSway", DesktopKind::sway},
};

// A desktop of the table, with an opaque coloured window beneath the
// program's, or the desktop's own background of that colour.
class OnDesktop : public ProgramTest {
protected:
    void start_desktop_of(const DesktopCase &desktop_case)
    {
        if (!installed(describe(desktop_case.kind))) {
            GTEST_SKIP() << not_installed(describe(desktop_case.kind));
        }
        start_desktop(desktop_case.kind);
        if (!desktop->description().own_background) {
            desktop->create_backdrop(backdrop_colour);
        }
    }

    // Starts the program and waits for its first frame, under the window
    // manager's management where the desktop has one (in its frame, or in
    // its list of clients), and for the desktop to settle.
    void launch_on_desktop(const Program &program_to_start)
    {
        ASSERT_NO_FATAL_FAILURE(launch(program_to_start));
        const auto &description = desktop->description();
        const bool managed = description.reparents || description.close_command;
        const bool taken = x().wait_for([&] {
            if (description.reparents) {
                return x().parent_of(window) != x().root();
            }
            auto clients = x().client_list();
            return !managed || std::find(clients.begin(), clients.end(), window) != clients.end();
        });
        if (!taken && !description.may_leave_unmanaged.empty()) {
            GTEST_SKIP() << "never taken under management: " << description.may_leave_unmanaged;
        }
        ASSERT_TRUE(taken) << "never taken under management";
        desktop->settle();
    }
};

class ProgramOnDesktop : public OnDesktop, public ::testing::WithParamInterface<DesktopCase> {
protected:
    void SetUp() override { start_desktop_of(GetParam()); }
};

std::string desktop_name(const ::testing::TestParamInfo<DesktopCase> &info)
{
    return info.param.name;
}

// --- glwindow --------------------------------------------------------------------

using GlwindowOnDesktop = ProgramOnDesktop;

TEST_P(GlwindowOnDesktop, DrawsTimesAndQuits)
{
    ASSERT_NO_FATAL_FAILURE(launch_on_desktop(glwindow()));
    if (IsSkipped()) {
        return;
    }
    // The square covers exactly the middle half of the viewport, black
    // around it; where the window manager sizes the window, of the size at
    // the first binding, which the output names.
    const bool sized_by_desktop = desktop->description().sizes_windows;
    std::string viewport, seen;
    EXPECT_TRUE(x().wait_for([&] {
        viewport = square_shown(x(), window, glwindow(), sized_by_desktop, &seen);
        return !viewport.empty();
    })) << seen;
    std::cout << "the square covers the middle half of " << viewport << "\n";
    // Input by the desktop's route: real input through XTest, or under
    // XWayland, which has no input seat for it, events sent to the window.
    point_at(400, 300);
    input().click(window, 1);
    input().click(window, 1);
    input().key(window, "q");
    EXPECT_EQ(program->wait_exit(), exited_with(0));
    auto lines = lines_of(program->out());
    ASSERT_EQ(lines.size(), 2u) << program->out();
    EXPECT_EQ(lines[0] + "\n", direct_line);
    EXPECT_EQ(lines[1].find_first_not_of("0123456789"), std::string::npos) << lines[1];
    EXPECT_EQ(program->err(), "");
}

INSTANTIATE_TEST_SUITE_P(, GlwindowOnDesktop, ::testing::ValuesIn(desktop_cases), desktop_name);

// --- transparent -----------------------------------------------------------------

// Points of the window's body as they lie on the screen. On X the window's
// position says where; weston places windows where it likes and XWayland's
// coordinates are not its own, so there the body is found by the light grey
// frame that weston draws around it.
std::vector<std::pair<int, int>> body_on_screen(const Desktop &desktop, Window window, const Image &screen)
{
    std::vector<std::pair<int, int>> points;
    if (desktop.description().server != XServer::weston) {
        for (auto [x, y] : std::vector<std::pair<int, int>>{{150, 100}, {1, 1}, {298, 1}, {1, 198}, {298, 198}}) {
            points.push_back(desktop.x().root_position(window, x, y));
        }
        return points;
    }
    int left = screen.width, top = screen.height, right = -1, bottom = -1;
    for (int y = 0; y < screen.height; ++y) {
        for (int x = 0; x < screen.width; ++x) {
            std::uint32_t p = screen.at(x, y);
            int r = static_cast<int>(p >> 16 & 0xff), g = static_cast<int>(p >> 8 & 0xff),
                b = static_cast<int>(p & 0xff);
            if (r >= 0x90 && std::abs(r - g) < 8 && std::abs(g - b) < 8) {
                left = std::min(left, x), right = std::max(right, x);
                top = std::min(top, y), bottom = std::max(bottom, y);
            }
        }
    }
    // A frame holds the 300 x 200 body, a title bar and thin borders.
    const int width = right - left + 1, height = bottom - top + 1;
    if (width < 300 || width > 340 || height < 200 || height > 260) {
        ADD_FAILURE() << "no frame of the window's size on the screen: " << width << " x " << height;
        return points;
    }
    const int cx = (left + right) / 2, cy = (top + bottom) / 2 + 10;
    return {{cx, cy}, {cx - 100, cy}, {cx + 100, cy}, {cx, cy - 60}, {cx, cy + 60}};
}

using TransparentOnDesktop = ProgramOnDesktop;

TEST_P(TransparentOnDesktop, ShowsWhatLiesBeneathWhereComposited)
{
    ASSERT_NO_FATAL_FAILURE(launch_on_desktop(transparent()));
    if (IsSkipped()) {
        return;
    }
    auto pixels = x().pixels(window, 0, 0, 300, 200);
    ASSERT_EQ(pixels.size(), 300u * 200u);
    EXPECT_TRUE(std::all_of(pixels.begin(), pixels.end(), [](std::uint32_t p) { return p == 0; }));

    // With a compositor the body shows the desktop; without one, black.
    const std::uint32_t seen = desktop->description().composites ? backdrop_colour : 0x000000;
    std::uint32_t last = 0;
    x().watch_drawing(x().root());
    EXPECT_TRUE(x().wait_for([&] {
        Image screen = desktop->screenshot();
        auto points = body_on_screen(*desktop, window, screen);
        return !points.empty() && std::all_of(points.begin(), points.end(), [&](auto point) {
            last = screen.at(point.first, point.second);
            return colours_near(last, seen);
        });
    })) << "the screen shows 0x"
        << std::hex << last << " in the window's body";

    close_request();
    expect_clean_exit("");
}

INSTANTIATE_TEST_SUITE_P(, TransparentOnDesktop, ::testing::ValuesIn(desktop_cases), desktop_name);

// --- The desktop's own close ---------------------------------------------------------

// Each program on each desktop, closed as the desktop's close button would.
struct CloseCase {
    DesktopCase desktop;
    const Program *program;
};
void PrintTo(const CloseCase &c, std::ostream *out)
{
    *out << c.desktop.name << "_" << case_name(*c.program);
}

std::vector<CloseCase> close_cases()
{
    std::vector<CloseCase> cases;
    for (const auto &desktop_case : desktop_cases) {
        for (const Program *program : {&glwindow(), &transparent()}) {
            cases.push_back({desktop_case, program});
        }
    }
    return cases;
}

class DesktopClose : public OnDesktop, public ::testing::WithParamInterface<CloseCase> {
protected:
    void SetUp() override { start_desktop_of(GetParam().desktop); }
};

TEST_P(DesktopClose, EndsTheProgram)
{
    if (!desktop->description().close_command) {
        GTEST_SKIP() << desktop->description().no_close;
    }
    const Program &closed = *GetParam().program;
    ASSERT_NO_FATAL_FAILURE(launch_on_desktop(closed));
    if (IsSkipped()) {
        return;
    }
    EXPECT_EQ(desktop->close_window(window), exited_with(0));
    expect_clean_exit(closed.startup_output);
}

INSTANTIATE_TEST_SUITE_P(, DesktopClose, ::testing::ValuesIn(close_cases()), [](const auto &info) {
    return info.param.desktop.name + "_" + case_name(*info.param.program);
});

// --- Display numbers -------------------------------------------------------------------

// weston chooses the display number of its XWayland itself, from the lowest
// one without a lock file up; Xvfb -displayfd takes the lowest free one and
// writes no lock file. With an Xvfb on the lowest free number, weston comes
// to that number too, and must pass it by: another number, and the Xvfb's
// socket file left in place.
TEST(WaylandDisplay, IsNotOneThatAnXvfbHolds)
{
    if (!installed(describe(DesktopKind::weston))) {
        GTEST_SKIP() << "weston is not installed";
    }
    Desktop xvfb;
    Desktop wayland(DesktopKind::weston);
    EXPECT_NE(wayland.name(), xvfb.name());
    EXPECT_TRUE(std::filesystem::exists("/tmp/.X11-unix/X" + xvfb.name().substr(1)));
    // Each connection is to its own server: a window made on one is unknown to the other.
    Window window = XCreateSimpleWindow(wayland.x().display(), wayland.x().root(), 0, 0, 10, 10, 0, 0, 0);
    wayland.x().sync();
    EXPECT_TRUE(wayland.x().window_exists(window));
    EXPECT_FALSE(xvfb.x().window_exists(window));
    EXPECT_TRUE(wayland.x().unexpected_errors().empty());
    EXPECT_TRUE(xvfb.x().unexpected_errors().empty());
}

}  // namespace
