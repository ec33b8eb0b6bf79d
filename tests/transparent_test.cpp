// transparent against a real X server: its window and pixels, the close
// request, what it ignores, and how it looks on a compositing desktop.

#include <gtest/gtest.h>

#include "cases.h"
#include "expectations.h"
#include "fixture.h"

#include <X11/Xutil.h>

#include <algorithm>
#include <sstream>

using namespace harness;

namespace {

// transparent running on a private server, its window mapped and the
// program waiting for events.
class Transparent : public ProgramTest {
protected:
    // Virtual, so that a derived fixture can launch with other arguments instead of launching
    // twice.
    void SetUp() override { launch_transparent(); }

    void launch_transparent(const StartOptions &options = {})
    {
        // A failed ASSERT inside launch() returns from launch() alone; the macro stops here too,
        // before a window that never appeared is used.
        ASSERT_NO_FATAL_FAILURE(launch(transparent(), options));
        // Waiting for idleness lets the tests begin once start-up events have been handled, so
        // that what they send is not mixed up with those.
        auto idle = wait_idle(*program, x().display());
        ASSERT_TRUE(idle) << idle.seen();
    }

    // Every pixel of the window, in all 32 bits, is 0.
    void expect_all_pixels_zero(Size size = transparent().size)
    {
        auto pixels = x().pixels(window, 0, 0, size.width, size.height);
        // Checked first because an empty or short result would otherwise pass the count below.
        // size_t makes the product wide enough whatever the size.
        ASSERT_EQ(pixels.size(), size_t{size.width} * size.height);
        auto nonzero = std::count_if(pixels.begin(), pixels.end(), [](std::uint32_t p) { return p != 0; });
        EXPECT_EQ(nonzero, 0) << "pixels that are not 0";
    }
};

// --- The window --------------------------------------------------------------

void expect_window_as_created(const Connection &x, Window window)
{
    Display *display = x.display();
    XWindowAttributes attributes = expect_own_top_level(x, window, transparent().size);
    EXPECT_EQ(attributes.depth, 32);
    // all_event_masks joins the selections of all clients, so this also fails if the test's own
    // connection selects events on the window.
    EXPECT_EQ(attributes.all_event_masks, StructureNotifyMask);
    XVisualInfo wanted{};
    // The attributes carry only a pointer to the visual, so its class and depth are looked up on
    // the server's list by ID.
    wanted.visualid = XVisualIDFromVisual(attributes.visual);
    int count = 0;
    XVisualInfo *info = XGetVisualInfo(display, VisualIDMask, &wanted, &count);
    // Must be fatal: XGetVisualInfo returns null when nothing matches, and info is dereferenced
    // next.
    ASSERT_EQ(count, 1);
    EXPECT_EQ(info->c_class, TrueColor);
    EXPECT_EQ(info->depth, 32);
    XFree(info);

    // Compares the whole list, so any further property fails the test. This holds on the bare
    // server that launch() starts, where no window manager adds properties of its own.
    EXPECT_EQ(x.property_names(window), std::vector<std::string>{"WM_PROTOCOLS"});
    EXPECT_EQ(x.protocol_names(window), std::vector<std::string>{"WM_DELETE_WINDOW"});
}

TEST_F(Transparent, WindowIsTheOneAskedFor)
{
    expect_window_as_created(x(), window);
    close_request();
    expect_clean_exit("");
}

TEST_F(Transparent, EveryPixelIsZero)
{
    expect_all_pixels_zero();
    close_request();
    expect_clean_exit("");
}

// Repeats the window and pixel checks for each ignored command line. Its SetUp() replaces the base
// one, so that the program runs once, with the case's arguments.
class TransparentArguments : public Transparent, public ::testing::WithParamInterface<CommandLine> {
protected:
    void SetUp() override { launch_transparent({.args = GetParam().args}); }
};

TEST_P(TransparentArguments, ChangeNothing)
{
    expect_window_as_created(x(), window);
    expect_all_pixels_zero();
    close_request();
    expect_clean_exit("");
}

INSTANTIATE_TEST_SUITE_P(Transparent, TransparentArguments, ::testing::ValuesIn(ignored_command_lines()),
                         [](const auto &info) { return info.param.name; });

// --- Client messages ---------------------------------------------------------

// What the event's window field names.
enum class WindowField { own, root };
// What the message does to the program.
enum class Outcome { ends_it, leaves_it_running };

// The defaults describe a message of format 32 that names the program's own window and ends it; a
// table row spells out what differs.
struct MessageCase {
    std::string name{};
    std::string type{};        // the message type's atom name
    std::string first_word{};  // the atom named by the first data word; empty for 0
    int format = 32;
    WindowField window_field = WindowField::own;
    Outcome outcome = Outcome::ends_it;
};
void PrintTo(const MessageCase &c, std::ostream *out)
{
    *out << c.name;
}

// Sends one client message per case to a freshly launched program and checks whether it ends.
class TransparentMessages : public Transparent, public ::testing::WithParamInterface<MessageCase> {};

TEST_P(TransparentMessages, OnlyTheCloseRequestEndsIt)
{
    const auto &param = GetParam();
    // None is 0, so a case without an atom name sends a zero first word.
    Atom first_word = param.first_word.empty() ? None : x().atom(param.first_word);
    x().send_client_message(window, x().atom(param.type), param.format, first_word,
                            param.window_field == WindowField::root ? x().root() : None);
    // A message to be ignored is followed by a genuine close request, which shows that the program
    // still responds and brings both outcomes to the same clean exit.
    if (param.outcome == Outcome::leaves_it_running) {
        expect_still_running();
        close_request();
    }
    expect_clean_exit("");
}

// Type and first word decide: the rows that end the program pair WM_PROTOCOLS with
// WM_DELETE_WINDOW, whatever the format or window field, while changing either of the two leaves
// it running.
INSTANTIATE_TEST_SUITE_P(
    Transparent, TransparentMessages,
    ::testing::Values(
        MessageCase{.name = "CloseFormat32", .type = "WM_PROTOCOLS", .first_word = "WM_DELETE_WINDOW", .format = 32},
        MessageCase{.name = "CloseFormat16", .type = "WM_PROTOCOLS", .first_word = "WM_DELETE_WINDOW", .format = 16},
        MessageCase{.name = "CloseFormat8", .type = "WM_PROTOCOLS", .first_word = "WM_DELETE_WINDOW", .format = 8},
        MessageCase{.name = "CloseNamingAnotherWindow",
                    .type = "WM_PROTOCOLS",
                    .first_word = "WM_DELETE_WINDOW",
                    .window_field = WindowField::root},
        MessageCase{.name = "OtherProtocol",
                    .type = "WM_PROTOCOLS",
                    .first_word = "WM_TAKE_FOCUS",
                    .outcome = Outcome::leaves_it_running},
        MessageCase{.name = "ProtocolsWithNoAtom", .type = "WM_PROTOCOLS", .outcome = Outcome::leaves_it_running},
        MessageCase{.name = "OtherTypeNamingDelete",
                    .type = "TRANSPARENT_TEST_MESSAGE",
                    .first_word = "WM_DELETE_WINDOW",
                    .outcome = Outcome::leaves_it_running}),
    [](const auto &info) { return info.param.name; });

// --- What other clients do to the window ----------------------------------------

TEST_F(Transparent, MovingResizingAndRemappingChangeNothing)
{
    Display *display = x().display();
    struct Step {
        std::string name{};
        std::function<void()> act{};
        Size size_after{};
    };
    const Size resized{.width = 400, .height = 300};
    // The steps run in this order on one window and build on each other: the remapped window is
    // expected to keep the 400x300 of the resize before it.
    const std::vector<Step> steps{
        {.name = "move", .act = [&] { XMoveWindow(display, window, 100, 50); }, .size_after = transparent().size},
        {.name = "resize",
         .act = [&] { XResizeWindow(display, window, resized.width, resized.height); },
         .size_after = resized},
        {.name = "unmap and map",
         .act =
             [&] {
                 XUnmapWindow(display, window);
                 XMapWindow(display, window);
             },
         .size_after = resized},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.name);
        step.act();
        x().sync();
        // Pixels can be read only from a viewable window, and the last step unmaps it for a
        // moment.
        ASSERT_TRUE(x().wait_for([&] { return x().viewable(window); })) << "never mapped";
        // Comes before the pixel check so that the program has handled the events of this step,
        // and anything it might wrongly draw in response is there to be seen.
        expect_still_running();
        expect_all_pixels_zero(step.size_after);
    }
    close_request();
    expect_clean_exit("");
}

TEST_F(Transparent, EndsWhenAnotherClientDestroysTheWindow)
{
    // No close request follows, so the program has to end on the server's DestroyNotify alone.
    XDestroyWindow(x().display(), window);
    // Xlib buffers requests; without this the destruction could stay unsent while the test waits
    // for the exit.
    x().sync();
    expect_clean_exit("");
}

TEST_F(Transparent, IgnoresADestroyNotifySentByAnotherClient)
{
    // Forged: the window still exists, and a close request must still work.
    XEvent event{};
    // The fields match those of a real notification for this window. What gives it away is the
    // send_event flag, which the server sets on events that come from XSendEvent.
    event.xdestroywindow.type = DestroyNotify;
    event.xdestroywindow.event = window;
    event.xdestroywindow.window = window;
    // The server delivers the event to clients that selected StructureNotifyMask on the window,
    // which is the mask the program selects.
    XSendEvent(x().display(), window, False, StructureNotifyMask, &event);
    x().sync();
    expect_still_running();
    close_request();
    expect_clean_exit("");
}

}  // namespace
