// Both programs on the desktops people use: a bare X server, an X server with
// a window manager, one with a compositing manager too, and a Wayland desktop
// that runs X programs through XWayland.

#include <gtest/gtest.h>

#include "desktop.h"
#include "tool_paths.h"

#include <algorithm>
#include <sstream>

using namespace harness;

namespace {

constexpr std::uint32_t red = 0xff0000;
const std::string direct_line = "Direct GLX rendering context obtained\n";

// The desktops of the harness, each under the name of its tests.
struct DesktopCase {
    std::string name;
    DesktopKind kind;
};
void PrintTo(const DesktopCase &c, std::ostream *out)
{
    *out << c.name;
}

const std::vector<DesktopCase> desktops{
    {"BareX", DesktopKind::bare_x},
    {"WindowManager", DesktopKind::openbox},
    {"Compositor", DesktopKind::openbox_picom},
    {"Wayland", DesktopKind::weston},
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
        if (!installed(describe(GetParam().kind))) {
            GTEST_SKIP() << "weston is not installed";
        }
        desktop = std::make_unique<Desktop>(GetParam().kind);
        // An opaque coloured window beneath the program's.
        desktop->create_backdrop(backdrop_colour);
    }

    void launch(const std::string &path)
    {
        program = desktop->start(path);
        auto found = desktop->wait_for_window(*program);
        ASSERT_TRUE(found) << "no window; stderr: " << program->err();
        window = *found;
        ASSERT_TRUE(wait_until([&] {
            return desktop->x().viewable(window) &&
                   (!desktop->description().reparents || desktop->x().parent_of(window) != desktop->x().root());
        })) << "never shown"
            << (desktop->description().reparents ? " in a frame" : "");
        desktop->settle();
    }

    void expect_clean_exit(const std::string &out)
    {
        EXPECT_EQ(program->wait_exit(), exited_with(0)) << "stderr: " << program->err();
        EXPECT_EQ(program->out(), out);
        EXPECT_EQ(program->err(), "");
    }

    std::unique_ptr<Desktop> desktop;
    std::unique_ptr<Process> program;
    Window window = None;
};

// --- glwindow --------------------------------------------------------------------

using GlwindowOnDesktop = OnDesktop;

TEST_P(GlwindowOnDesktop, DrawsTimesAndQuits)
{
    launch(tools::glwindow);
    ASSERT_TRUE(wait_until([&] { return desktop->x().pixel(window, 400, 300) == red; })) << program->err();
    for (auto [x, y] : std::vector<std::pair<int, int>>{{0, 0}, {799, 0}, {0, 599}, {799, 599}, {199, 300}}) {
        EXPECT_EQ(desktop->x().pixel(window, x, y), 0u) << "at " << x << ", " << y;
    }
    // Input by the desktop's route: real input through XTest, or under
    // XWayland, which has no input seat for it, events sent to the window.
    desktop->input().move_pointer(window, 400, 300);
    desktop->input().focus(window);
    desktop->input().click(window, 1);
    desktop->input().click(window, 1);
    desktop->input().key(window, "q");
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

using TransparentOnDesktop = OnDesktop;

TEST_P(TransparentOnDesktop, ShowsWhatLiesBeneathWhereComposited)
{
    launch(tools::transparent);
    auto pixels = desktop->x().pixels(window, 0, 0, 300, 200);
    ASSERT_EQ(pixels.size(), 300u * 200u);
    EXPECT_TRUE(std::all_of(pixels.begin(), pixels.end(), [](std::uint32_t p) { return p == 0; }));

    // With a compositor the body shows the desktop; without one, black.
    const std::uint32_t seen = desktop->description().composites ? backdrop_colour : 0x000000;
    std::uint32_t last = 0;
    EXPECT_TRUE(wait_until([&] {
        Image screen = desktop->screenshot();
        auto points = body_on_screen(*desktop, window, screen);
        return !points.empty() && std::all_of(points.begin(), points.end(), [&](auto point) {
            last = screen.at(point.first, point.second);
            return near(last, seen);
        });
    })) << "the screen shows 0x"
        << std::hex << last << " in the window's body";

    desktop->x().send_client_message(window, desktop->x().atom("WM_PROTOCOLS"), 32,
                                     desktop->x().atom("WM_DELETE_WINDOW"));
    expect_clean_exit("");
}

INSTANTIATE_TEST_SUITE_P(, TransparentOnDesktop, ::testing::ValuesIn(desktops), desktop_name);

// --- The desktop's own close ---------------------------------------------------------

class DesktopClose : public OnDesktop {};

TEST_P(DesktopClose, EndsTheProgram)
{
    if (!desktop->description().close_command) {
        GTEST_SKIP() << desktop->description().no_close;
    }
    for (const std::string path : {tools::glwindow, tools::transparent}) {
        SCOPED_TRACE(path);
        launch(path);
        if (path == tools::glwindow) {
            ASSERT_TRUE(wait_until([&] { return desktop->x().pixel(window, 400, 300) == red; }));
        }
        EXPECT_EQ(desktop->close_window(window), exited_with(0));
        EXPECT_EQ(program->wait_exit(), exited_with(0)) << program->err();
        EXPECT_EQ(program->out(), path == tools::glwindow ? direct_line : "");
        EXPECT_EQ(program->err(), "");
    }
}

INSTANTIATE_TEST_SUITE_P(, DesktopClose, ::testing::ValuesIn(desktops), desktop_name);

}  // namespace
