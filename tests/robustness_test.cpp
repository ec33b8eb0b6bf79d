// Both programs under bad conditions: their X server dying under them, and a
// flood of random events, sent events and input.

#include <gtest/gtest.h>

#include "desktop.h"
#include "idle.h"
#include "tool_paths.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <cstdlib>
#include <iostream>
#include <random>
#include <set>

using namespace harness;

namespace {

constexpr std::uint32_t red = 0xff0000;
const std::string direct_line = "Direct GLX rendering context obtained\n";

// --- Connection loss -------------------------------------------------------------

TEST(ConnectionLoss, GlwindowEndsWithXlibsReportAndKeepsItsLines)
{
    Desktop desktop;
    auto program = desktop.start(tools::glwindow);
    auto window = desktop.wait_for_window(*program);
    ASSERT_TRUE(window);
    ASSERT_TRUE(wait_until([&] { return desktop.x().pixel(*window, 400, 300) == red; }));
    desktop.input().move_pointer(*window, 400, 300);
    desktop.input().click(*window, 1);
    desktop.input().click(*window, 1);
    ASSERT_TRUE(wait_idle(*program, desktop.x().display()));

    desktop.kill();
    auto status = program->wait_exit();
    ASSERT_TRUE(status) << "glwindow hangs without its server";
    EXPECT_FALSE(status->exited && status->code == 0) << *status;
    EXPECT_TRUE(status->exited) << *status;
    EXPECT_NE(program->err().find("X connection to " + desktop.name() + " broken"), std::string::npos)
        << program->err();
    // The measurement made before the loss is not lost with the connection.
    auto lines = lines_of(program->out());
    ASSERT_EQ(lines.size(), 2u) << program->out();
    EXPECT_EQ(lines[0] + "\n", direct_line);
    EXPECT_EQ(lines[1].find_first_not_of("0123456789"), std::string::npos) << lines[1];
}

TEST(ConnectionLoss, TransparentEndsWithXlibsReport)
{
    Desktop desktop;
    auto program = desktop.start(tools::transparent);
    ASSERT_TRUE(desktop.wait_for_window(*program));
    ASSERT_TRUE(wait_idle(*program, desktop.x().display()));

    desktop.kill();
    auto status = program->wait_exit();
    ASSERT_TRUE(status) << "transparent hangs without its server";
    EXPECT_TRUE(status->exited && status->code != 0) << *status;
    EXPECT_NE(program->err().find("X connection to " + desktop.name() + " broken"), std::string::npos)
        << program->err();
}

// --- Event fuzzing ---------------------------------------------------------------

constexpr int fuzz_events = 20000;

// Random events, sent events and real input, reproducible from the seed.
class Fuzzer {
public:
    Fuzzer(const Desktop &desktop, Window window, bool spare_q) : desktop_(desktop), window_(window)
    {
        const char *seed_text = std::getenv("FUZZ_SEED");
        seed_ = seed_text != nullptr ? std::strtoul(seed_text, nullptr, 10) : 20261218;
        random_.seed(seed_);
        std::cout << "fuzzing with seed " << seed_ << " (set FUZZ_SEED to replay), " << fuzz_events << " events\n";
        // Keys for XTest: every key but the lock keys, which would stay on
        // after the run, and q where the program quits on it.
        Display *display = desktop.x().display();
        int min_keycode = 0, max_keycode = 0;
        XDisplayKeycodes(display, &min_keycode, &max_keycode);
        const std::set<KeySym> spared{XK_Caps_Lock, XK_Num_Lock, XK_Shift_Lock, XK_Scroll_Lock};
        for (int code = min_keycode; code <= max_keycode; ++code) {
            int count = 0;
            KeySym *syms = XGetKeyboardMapping(display, static_cast<KeyCode>(code), 1, &count);
            bool keep = count > 0;
            for (int i = 0; i < count; ++i) {
                keep = keep && spared.count(syms[i]) == 0 && !(spare_q && (syms[i] == XK_q || syms[i] == XK_Q));
            }
            XFree(syms);
            if (keep) {
                keycodes_.push_back(static_cast<KeyCode>(code));
            }
        }
        spare_q_ = spare_q;
        wm_protocols_ = desktop.x().atom("WM_PROTOCOLS");
        wm_delete_window_ = desktop.x().atom("WM_DELETE_WINDOW");
        known_atoms_ = {wm_protocols_, wm_delete_window_, desktop.x().atom("WM_TAKE_FOCUS"), XA_WM_NAME, XA_ATOM, 0};
    }

    void run()
    {
        Display *display = desktop_.x().display();
        for (int i = 0; i < fuzz_events; ++i) {
            switch (pick(4)) {
            case 0:
                send_random_event();
                break;
            case 1:
                send_random_client_message();
                break;
            case 2: {
                KeyCode code = keycodes_[pick(keycodes_.size())];
                XTestFakeKeyEvent(display, code, True, CurrentTime);
                XTestFakeKeyEvent(display, code, False, CurrentTime);
                break;
            }
            default: {
                unsigned button = static_cast<unsigned>(1 + pick(7));
                XTestFakeButtonEvent(display, button, True, CurrentTime);
                XTestFakeButtonEvent(display, button, False, CurrentTime);
                break;
            }
            }
            if (i % 500 == 0) {
                desktop_.x().sync();
            }
        }
        desktop_.x().sync();
    }

private:
    size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random_); }
    long word() { return static_cast<long>(random_()); }
    Atom atom() { return pick(2) == 0 ? known_atoms_[pick(known_atoms_.size())] : static_cast<Atom>(random_()); }

    // A core event of any type that can be sent, its bytes random, half of
    // them naming the program's window.
    void send_random_event()
    {
        XEvent event;
        for (auto &l : event.xclient.data.l) {
            l = word();
        }
        std::uniform_int_distribution<unsigned char> byte;
        auto *bytes = reinterpret_cast<unsigned char *>(&event);
        for (size_t i = 0; i < sizeof event; ++i) {
            bytes[i] = byte(random_);
        }
        event.type = static_cast<int>(KeyPress + pick(LASTEvent - 1 - KeyPress));
        if (pick(2) == 0) {
            // The event's window, and the window that structure events are about.
            event.xany.window = window_;
            event.xdestroywindow.window = window_;
        }
        if (event.type == GenericEvent) {
            event.type = ClientMessage;  // the server refuses to send GenericEvent
        }
        if (event.type == ClientMessage) {
            event.xclient.format = 32;
            if (is_close_request(event)) {
                return;
            }
        }
        if (event.type == KeyPress && spare_q_) {
            // A sent key press could spell q through the keymap: skip those.
            // Only what the wire carries reaches the program: an 8-bit
            // keycode and a 16-bit state.
            char text[10];
            event.xkey.display = desktop_.x().display();
            event.xkey.keycode &= 0xff;
            event.xkey.state &= 0xffff;
            if (XLookupString(&event.xkey, text, sizeof text, nullptr, nullptr) == 1 && text[0] == 'q') {
                return;
            }
        }
        XSendEvent(desktop_.x().display(), window_, False, static_cast<long>(word() & 0x1ffffff), &event);
    }

    void send_random_client_message()
    {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = pick(2) == 0 ? window_ : static_cast<Window>(random_() & 0x1fffffff);
        event.xclient.message_type = atom();
        event.xclient.format = std::array<int, 3>{8, 16, 32}[pick(3)];
        event.xclient.data.l[0] = static_cast<long>(atom());
        for (int i = 1; i < 5; ++i) {
            event.xclient.data.l[i] = word();
        }
        if (is_close_request(event)) {
            return;
        }
        XSendEvent(desktop_.x().display(), window_, False, NoEventMask, &event);
    }

    // The one message that must end the programs: what the fuzzer never sends.
    bool is_close_request(const XEvent &event) const
    {
        return event.xclient.message_type == wm_protocols_ &&
               static_cast<Atom>(event.xclient.data.l[0] & 0xffffffff) == wm_delete_window_;
    }

    const Desktop &desktop_;
    Window window_;
    unsigned long seed_;
    std::mt19937 random_;
    std::vector<KeyCode> keycodes_;
    bool spare_q_ = false;
    Atom wm_protocols_ = None, wm_delete_window_ = None;
    std::vector<Atom> known_atoms_;
};

TEST(Fuzz, GlwindowSurvivesAndStillAnswers)
{
    Desktop desktop;
    auto program = desktop.start(tools::glwindow);
    auto window = desktop.wait_for_window(*program);
    ASSERT_TRUE(window);
    ASSERT_TRUE(wait_until([&] { return desktop.x().pixel(*window, 400, 300) == red; }));
    desktop.input().move_pointer(*window, 400, 300);
    desktop.input().focus(*window);

    Fuzzer(desktop, *window, true).run();
    ASSERT_TRUE(wait_idle(*program, desktop.x().display(), slow_timeout)) << "glwindow ended: " << program->err();

    // Still drawing, and still quitting on q.
    XClearArea(desktop.x().display(), *window, 0, 0, 0, 0, True);
    desktop.x().sync();
    EXPECT_TRUE(wait_until([&] { return desktop.x().pixel(*window, 400, 300) == red; }));
    desktop.input().focus(*window);
    desktop.input().key(*window, "q");
    EXPECT_EQ(program->wait_exit(), exited_with(0));
    EXPECT_EQ(program->err(), "");
    EXPECT_EQ(program->out().rfind(direct_line, 0), 0u);
}

TEST(Fuzz, TransparentSurvivesAndStillAnswers)
{
    Desktop desktop;
    auto program = desktop.start(tools::transparent);
    auto window = desktop.wait_for_window(*program);
    ASSERT_TRUE(window);
    ASSERT_TRUE(wait_until([&] { return desktop.x().viewable(*window); }));
    desktop.input().move_pointer(*window, 150, 100);
    desktop.input().focus(*window);

    Fuzzer(desktop, *window, false).run();
    ASSERT_TRUE(wait_idle(*program, desktop.x().display(), slow_timeout)) << "transparent ended: " << program->err();
    EXPECT_TRUE(desktop.x().window_exists(*window));

    desktop.x().send_client_message(*window, desktop.x().atom("WM_PROTOCOLS"), 32,
                                    desktop.x().atom("WM_DELETE_WINDOW"));
    EXPECT_EQ(program->wait_exit(), exited_with(0));
    EXPECT_EQ(program->out(), "");
    EXPECT_EQ(program->err(), "");
}

}  // namespace
