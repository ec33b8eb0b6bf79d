// Both programs on the desktops people use: a bare X server, an X server with
// a window manager, one with a compositing manager too, and a Wayland desktop
// that runs X programs through XWayland.

#include <gtest/gtest.h>

#include "harness.h"

#include <algorithm>
#include <filesystem>
#include <sstream>

using namespace harness;

namespace {

constexpr std::uint32_t red = 0xff0000;
const std::string direct_line = "Direct GLX rendering context obtained\n";

struct DesktopCase {
    std::string name;
    ServerOptions options;
    bool managed;          // a window manager reparents the programs' windows into frames
    bool composited;       // a compositor shows what lies beneath a transparent window
    std::string no_close;  // why the desktop cannot close a window; empty when it can
};
void PrintTo(const DesktopCase &c, std::ostream *out)
{
    *out << c.name;
}

const std::vector<DesktopCase> desktops{
    {"BareX", {}, false, false, "a bare X server has no window manager to close windows"},
    {"WindowManager", {{}, true}, true, false, ""},
    {"Compositor", {{}, true, true}, true, true, ""},
    {"Wayland",
     {{}, false, false, false, true},
     true,
     true,
     "weston's headless backend has no input seat, so nothing can press the close button of the frames it draws, "
     "and its X window manager takes no close command"},
};

std::string desktop_name(const ::testing::TestParamInfo<DesktopCase> &info)
{
    return info.param.name;
}

// A desktop of the table, with the program under test on it.
class OnDesktop : public ::testing::TestWithParam<DesktopCase> {
protected:
    void SetUp() override
    {
        if (GetParam().options.wayland && std::string(WESTON_PATH).empty()) {
            GTEST_SKIP() << "weston is not installed";
        }
        server = std::make_unique<Server>(GetParam().options);
        // An opaque coloured window beneath the program's.
        server->create_backdrop(backdrop_colour);
    }

    void launch(const std::string &path)
    {
        program = server->start(path);
        auto found = server->wait_for_window(*program);
        ASSERT_TRUE(found) << "no window; stderr: " << program->err();
        window = *found;
        ASSERT_TRUE(wait_until([&] {
            return server->viewable(window) && (!GetParam().managed || server->parent_of(window) != server->root());
        })) << "never shown"
            << (GetParam().managed ? " in a frame" : "");
        server->settle();
    }

    void expect_clean_exit(const std::string &out)
    {
        EXPECT_EQ(program->wait_exit(), exited_with(0)) << "stderr: " << program->err();
        EXPECT_EQ(program->out(), out);
        EXPECT_EQ(program->err(), "");
    }

    std::unique_ptr<Server> server;
    std::unique_ptr<Process> program;
    Window window = None;
};

// --- glwindow --------------------------------------------------------------------

using GlwindowOnDesktop = OnDesktop;

TEST_P(GlwindowOnDesktop, DrawsTimesAndQuits)
{
    launch(GLWINDOW_PATH);
    ASSERT_TRUE(wait_until([&] { return server->pixel(window, 400, 300) == red; })) << program->err();
    for (auto [x, y] : std::vector<std::pair<int, int>>{{0, 0}, {799, 0}, {0, 599}, {799, 599}, {199, 300}}) {
        EXPECT_EQ(server->pixel(window, x, y), 0u) << "at " << x << ", " << y;
    }
    // Real input through XTest; XWayland has no input seat for it, so there
    // the input is sent to the window.
    if (server->wayland()) {
        server->send_click(window, 1);
        server->send_click(window, 1);
        server->send_key(window, "q");
    } else {
        server->move_pointer(window, 400, 300);
        server->focus(window);
        server->click(1);
        server->click(1);
        server->key("q");
    }
    EXPECT_EQ(program->wait_exit(), exited_with(0)) << "stderr: " << program->err();
    auto lines = lines_of(program->out());
    ASSERT_EQ(lines.size(), 2u) << program->out();
    EXPECT_EQ(lines[0] + "\n", direct_line);
    EXPECT_EQ(lines[1].find_first_not_of("0123456789"), std::string::npos) << lines[1];
    EXPECT_EQ(program->err(), "");
}

INSTANTIATE_TEST_SUITE_P(, GlwindowOnDesktop, ::testing::ValuesIn(desktops), desktop_name);

// --- transparent -----------------------------------------------------------------

bool near(std::uint32_t actual, std::uint32_t expected)
{
    for (int shift : {0, 8, 16}) {
        int a = static_cast<int>((actual >> shift) & 0xff), e = static_cast<int>((expected >> shift) & 0xff);
        if (std::abs(a - e) > 3) {
            return false;
        }
    }
    return true;
}

// Points of the window's body as they lie on the screen. On X the window's
// position says where; weston places windows where it likes and XWayland's
// coordinates are not its own, so there the body is found by the light grey
// frame that weston draws around it.
std::vector<std::pair<int, int>> body_on_screen(const Server &server, Window window, const Image &screen)
{
    std::vector<std::pair<int, int>> points;
    if (!server.wayland()) {
        for (auto [x, y] : std::vector<std::pair<int, int>>{{150, 100}, {1, 1}, {298, 1}, {1, 198}, {298, 198}}) {
            points.push_back(server.root_position(window, x, y));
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

using TransparentOnDesktop = OnDesktop;

TEST_P(TransparentOnDesktop, ShowsWhatLiesBeneathWhereComposited)
{
    launch(TRANSPARENT_PATH);
    auto pixels = server->pixels(window, 0, 0, 300, 200);
    ASSERT_EQ(pixels.size(), 300u * 200u);
    EXPECT_TRUE(std::all_of(pixels.begin(), pixels.end(), [](std::uint32_t p) { return p == 0; }));

    // With a compositor the body shows the desktop; without one, black.
    const std::uint32_t seen = GetParam().composited ? backdrop_colour : 0x000000;
    std::uint32_t last = 0;
    EXPECT_TRUE(wait_until([&] {
        Image screen = server->screenshot();
        auto points = body_on_screen(*server, window, screen);
        return !points.empty() && std::all_of(points.begin(), points.end(), [&](auto point) {
            last = screen.at(point.first, point.second);
            return near(last, seen);
        });
    })) << "the screen shows 0x"
        << std::hex << last << " in the window's body";

    server->send_client_message(window, server->atom("WM_PROTOCOLS"), 32, server->atom("WM_DELETE_WINDOW"));
    expect_clean_exit("");
}

INSTANTIATE_TEST_SUITE_P(, TransparentOnDesktop, ::testing::ValuesIn(desktops), desktop_name);

// --- The desktop's own close ---------------------------------------------------------

class DesktopClose : public OnDesktop {};

TEST_P(DesktopClose, EndsTheProgram)
{
    if (!GetParam().no_close.empty()) {
        GTEST_SKIP() << GetParam().no_close;
    }
    for (const std::string path : {GLWINDOW_PATH, TRANSPARENT_PATH}) {
        SCOPED_TRACE(path);
        launch(path);
        if (path == GLWINDOW_PATH) {
            ASSERT_TRUE(wait_until([&] { return server->pixel(window, 400, 300) == red; }));
        }
        // openbox turns its close command into the WM_DELETE_WINDOW request.
        std::ostringstream id;
        id << "0x" << std::hex << window;
        EXPECT_EQ(server->run(WMCTRL_PATH, {"-i", "-c", id.str()}), exited_with(0));
        EXPECT_EQ(program->wait_exit(), exited_with(0)) << program->err();
        EXPECT_EQ(program->out(), path == GLWINDOW_PATH ? direct_line : "");
        EXPECT_EQ(program->err(), "");
    }
}

INSTANTIATE_TEST_SUITE_P(, DesktopClose, ::testing::ValuesIn(desktops), desktop_name);

// --- Display numbers -------------------------------------------------------------------

// weston chooses the display number of its XWayland itself, from the lowest
// one without a lock file up; Xvfb -displayfd takes the lowest free one and
// writes no lock file. With an Xvfb on the lowest free number, weston comes
// to that number too, and must pass it by: another number, and the Xvfb's
// socket file left in place.
TEST(WaylandDisplay, IsNotOneThatAnXvfbHolds)
{
    if (std::string(WESTON_PATH).empty()) {
        GTEST_SKIP() << "weston is not installed";
    }
    Server xvfb;
    ServerOptions options;
    options.wayland = true;
    Server wayland(options);
    EXPECT_NE(wayland.name(), xvfb.name());
    EXPECT_TRUE(std::filesystem::exists("/tmp/.X11-unix/X" + xvfb.name().substr(1)));
    // Each connection is to its own server: a window made on one is unknown to the other.
    Window window = XCreateSimpleWindow(wayland.display(), wayland.root(), 0, 0, 10, 10, 0, 0, 0);
    wayland.sync();
    EXPECT_TRUE(wayland.window_exists(window));
    EXPECT_FALSE(xvfb.window_exists(window));
}

}  // namespace
