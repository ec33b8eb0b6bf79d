// transparent against a real X server: its window and pixels, the close
// request, what it ignores, and how it looks on a compositing desktop.

#include <gtest/gtest.h>

#include "cases.h"
#include "desktop.h"
#include "expectations.h"
#include "idle.h"
#include "tool_paths.h"
#include "trace.h"

#include <X11/Xutil.h>

#include <algorithm>
#include <sstream>

using namespace harness;

namespace {

// transparent running on a private server, its window mapped and the
// program waiting for events.
class Transparent : public ::testing::Test {
protected:
    void SetUp() override { launch(); }

    void launch(const std::vector<std::string> &args = {})
    {
        program = desktop->start(tools::transparent, args);
        auto found = desktop->wait_for_window(*program);
        ASSERT_TRUE(found) << "no window; stderr: " << program->err();
        window = *found;
        ASSERT_TRUE(wait_until([&] { return desktop->x().viewable(window); }))
            << "never mapped; stderr: " << program->err();
        ASSERT_TRUE(wait_idle(*program, desktop->x().display()));
    }

    void close_request(int format = 32, Window window_field = None)
    {
        desktop->x().send_client_message(window, desktop->x().atom("WM_PROTOCOLS"), format,
                                         desktop->x().atom("WM_DELETE_WINDOW"), window_field);
    }

    // The program ended by itself with status 0 and wrote nothing.
    void expect_clean_end()
    {
        EXPECT_EQ(program->wait_exit(), exited_with(0)) << "stderr: " << program->err();
        EXPECT_EQ(program->out(), "");
        EXPECT_EQ(program->err(), "");
    }

    void expect_still_running()
    {
        EXPECT_TRUE(wait_idle(*program, desktop->x().display())) << "transparent ended; stderr: " << program->err();
    }

    // Every pixel of the window, in all 32 bits, is 0.
    void expect_all_pixels_zero(unsigned width = 300, unsigned height = 200)
    {
        auto pixels = desktop->x().pixels(window, 0, 0, width, height);
        ASSERT_EQ(pixels.size(), size_t{width} * height);
        auto nonzero = std::count_if(pixels.begin(), pixels.end(), [](std::uint32_t p) { return p != 0; });
        EXPECT_EQ(nonzero, 0) << "pixels that are not 0";
    }

    std::unique_ptr<Desktop> desktop = std::make_unique<Desktop>();
    std::unique_ptr<Process> program;
    Window window = None;
};

// --- The window --------------------------------------------------------------

void expect_window_as_created(const Connection &x, Window window)
{
    Display *display = x.display();
    XWindowAttributes attributes = expect_own_top_level(x, window, 300, 200);
    EXPECT_EQ(attributes.depth, 32);
    EXPECT_EQ(attributes.all_event_masks, StructureNotifyMask);
    XVisualInfo wanted{};
    wanted.visualid = XVisualIDFromVisual(attributes.visual);
    int count = 0;
    XVisualInfo *info = XGetVisualInfo(display, VisualIDMask, &wanted, &count);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(info->c_class, TrueColor);
    EXPECT_EQ(info->depth, 32);
    XFree(info);

    EXPECT_EQ(x.property_names(window), std::vector<std::string>{"WM_PROTOCOLS"});
    EXPECT_EQ(x.protocol_names(window), std::vector<std::string>{"WM_DELETE_WINDOW"});
}

TEST_F(Transparent, WindowIsTheOneAskedFor)
{
    expect_window_as_created(desktop->x(), window);
    close_request();
    expect_clean_end();
}

TEST_F(Transparent, EveryPixelIsZero)
{
    expect_all_pixels_zero();
    close_request();
    expect_clean_end();
}

class TransparentArguments : public Transparent, public ::testing::WithParamInterface<CommandLine> {
protected:
    void SetUp() override { launch(GetParam().args); }
};

TEST_P(TransparentArguments, ChangeNothing)
{
    expect_window_as_created(desktop->x(), window);
    expect_all_pixels_zero();
    close_request();
    expect_clean_end();
}

INSTANTIATE_TEST_SUITE_P(Transparent, TransparentArguments, ::testing::ValuesIn(ignored_command_lines()),
                         [](const auto &info) { return info.param.name; });

// --- Client messages ---------------------------------------------------------

struct MessageCase {
    std::string name;
    std::string type;        // the message type's atom name
    std::string first_word;  // the atom named by the first data word; empty for 0
    int format;
    bool to_root_field;  // the event's window field names the root window
    bool ends;
};
void PrintTo(const MessageCase &c, std::ostream *out)
{
    *out << c.name;
}

class TransparentMessages : public Transparent, public ::testing::WithParamInterface<MessageCase> {};

TEST_P(TransparentMessages, OnlyTheCloseRequestEndsIt)
{
    const auto &param = GetParam();
    Atom first_word = param.first_word.empty() ? None : desktop->x().atom(param.first_word);
    desktop->x().send_client_message(window, desktop->x().atom(param.type), param.format, first_word,
                                     param.to_root_field ? desktop->x().root() : None);
    if (!param.ends) {
        expect_still_running();
        close_request();
    }
    expect_clean_end();
}

INSTANTIATE_TEST_SUITE_P(
    Transparent, TransparentMessages,
    ::testing::Values(MessageCase{"CloseFormat32", "WM_PROTOCOLS", "WM_DELETE_WINDOW", 32, false, true},
                      MessageCase{"CloseFormat16", "WM_PROTOCOLS", "WM_DELETE_WINDOW", 16, false, true},
                      MessageCase{"CloseFormat8", "WM_PROTOCOLS", "WM_DELETE_WINDOW", 8, false, true},
                      MessageCase{"CloseNamingAnotherWindow", "WM_PROTOCOLS", "WM_DELETE_WINDOW", 32, true, true},
                      MessageCase{"OtherProtocol", "WM_PROTOCOLS", "WM_TAKE_FOCUS", 32, false, false},
                      MessageCase{"ProtocolsWithNoAtom", "WM_PROTOCOLS", "", 32, false, false},
                      MessageCase{"OtherTypeNamingDelete", "TRANSPARENT_TEST_MESSAGE", "WM_DELETE_WINDOW", 32, false,
                                  false}),
    [](const auto &info) { return info.param.name; });

// --- What other clients do to the window ----------------------------------------

TEST_F(Transparent, MovingResizingAndRemappingChangeNothing)
{
    Display *display = desktop->x().display();
    struct Step {
        std::string name;
        std::function<void()> act;
        unsigned width, height;
    };
    const std::vector<Step> steps{
        {"move", [&] { XMoveWindow(display, window, 100, 50); }, 300, 200},
        {"resize", [&] { XResizeWindow(display, window, 400, 300); }, 400, 300},
        {"unmap and map",
         [&] {
             XUnmapWindow(display, window);
             XMapWindow(display, window);
         },
         400, 300},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.name);
        step.act();
        desktop->x().sync();
        ASSERT_TRUE(wait_until([&] { return desktop->x().viewable(window); }))
            << "never mapped; stderr: " << program->err();
        expect_still_running();
        expect_all_pixels_zero(step.width, step.height);
    }
    close_request();
    expect_clean_end();
}

TEST_F(Transparent, EndsWhenAnotherClientDestroysTheWindow)
{
    XDestroyWindow(desktop->x().display(), window);
    desktop->x().sync();
    expect_clean_end();
}

TEST_F(Transparent, IgnoresADestroyNotifySentByAnotherClient)
{
    // Forged: the window still exists, and a close request must still work.
    XEvent event{};
    event.xdestroywindow.type = DestroyNotify;
    event.xdestroywindow.event = window;
    event.xdestroywindow.window = window;
    XSendEvent(desktop->x().display(), window, False, StructureNotifyMask, &event);
    desktop->x().sync();
    expect_still_running();
    close_request();
    expect_clean_end();
}

}  // namespace
