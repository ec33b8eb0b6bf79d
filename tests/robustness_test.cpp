// Both programs under bad conditions: their X server dying under them, and a
// flood of random events, sent events and input.

#include <gtest/gtest.h>

#include "cases.h"
#include "fixture.h"
#include "input.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <cstdlib>
#include <iostream>
#include <random>
#include <set>

using namespace harness;

namespace {

// Each program, with what it wrote before the trouble.
struct ProgramCase {
    const Program *program = nullptr;
    int measurements = 0;  // click-stopwatch measurements made before
};
void PrintTo(const ProgramCase &c, std::ostream *out)
{
    *out << case_name(*c.program);
}
const std::vector<ProgramCase> program_cases{{.program = &glwindow(), .measurements = 1},
                                             {.program = &transparent(), .measurements = 0}};

std::string program_name(const ::testing::TestParamInfo<ProgramCase> &info)
{
    return case_name(*info.param.program);
}

// A program under test, its first frame shown and its window focused.
class Troubled : public ProgramTest, public ::testing::WithParamInterface<ProgramCase> {
protected:
    void SetUp() override
    {
        const Program &troubled = *GetParam().program;
        ASSERT_NO_FATAL_FAILURE(launch(troubled));
        if (IsSkipped()) {
            return;
        }
        point_at(troubled.middle());
    }

    // What it wrote: its start-up output, then a whole number of seconds a
    // line, `measurements` of them if given.
    void expect_output_lines(std::optional<size_t> measurements) const
    {
        const Program &troubled = *GetParam().program;
        const std::string out = program->out();
        ASSERT_EQ(out.rfind(troubled.startup_output, 0), 0u) << out;
        auto lines = lines_of(out.substr(troubled.startup_output.size()));
        if (measurements) {
            EXPECT_EQ(lines.size(), *measurements) << out;
        }
        for (const auto &line : lines) {
            EXPECT_TRUE(whole_seconds(line)) << line;
        }
    }
};

// --- Connection loss -------------------------------------------------------------

using ConnectionLoss = Troubled;

TEST_P(ConnectionLoss, EndsWithXlibsReportAndKeepsItsLines)
{
    for (int i = 0; i < GetParam().measurements; ++i) {
        input().click(window, 1);
        input().click(window, 1);
    }
    auto idle = wait_idle(*program, x().display());
    ASSERT_TRUE(idle) << idle.seen();

    desktop->kill();
    auto status = program->wait_exit();
    ASSERT_TRUE(status) << "it hangs without its server";
    EXPECT_TRUE(status->exited && status->code != 0) << *status;
    EXPECT_NE(program->err().find("X connection to " + desktop->name() + " broken"), std::string::npos);
    // The measurements made before the loss are not lost with the connection.
    expect_output_lines(static_cast<size_t>(GetParam().measurements));
}

INSTANTIATE_TEST_SUITE_P(, ConnectionLoss, ::testing::ValuesIn(program_cases), program_name);

// --- Event fuzzing ---------------------------------------------------------------

constexpr int fuzz_events = 20000;

// Random events, sent events and real input, reproducible from the seed.
class Fuzzer {
public:
    Fuzzer(const Desktop &desktop, Window window, const std::string &quit_key)
        : desktop_(desktop), window_(window), spare_q_(quit_key == "q")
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
                keep = keep && spared.count(syms[i]) == 0 && !(spare_q_ && (syms[i] == XK_q || syms[i] == XK_Q));
            }
            XFree(syms);
            if (keep) {
                keycodes_.push_back(static_cast<KeyCode>(code));
            }
        }
        wm_protocols_ = desktop.x().atom("WM_PROTOCOLS");
        wm_delete_window_ = desktop.x().atom("WM_DELETE_WINDOW");
        known_atoms_ = {wm_protocols_, wm_delete_window_, desktop.x().atom("WM_TAKE_FOCUS"), XA_WM_NAME, XA_ATOM, 0};
    }

    void run()
    {
        Display *display = desktop_.x().display();
        ErrorTrap trap(desktop_.x());  // the server may refuse some of the random events
        for (int i = 0; i < fuzz_events; ++i) {
            switch (pick(4)) {
            case 0:
                send_random_event();
                break;
            case 1:
                send_random_client_message();
                break;
            case 2: {
                fake_key(display, keycodes_[pick(keycodes_.size())]);
                break;
            }
            default: {
                fake_click(display, static_cast<unsigned>(1 + pick(7)));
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

using Fuzz = Troubled;

TEST_P(Fuzz, SurvivesAndStillAnswers)
{
    const Program &fuzzed = *GetParam().program;
    Fuzzer(*desktop, window, fuzzed.quit_key).run();
    auto idle = wait_idle(*program, x().display(), slow_timeout);
    ASSERT_TRUE(idle) << fuzzed.name << ": " << idle.seen();
    EXPECT_TRUE(x().window_exists(window));

    // Still drawing, and still ending as its user asks.
    XClearArea(x().display(), window, 0, 0, 0, 0, True);
    x().sync();
    EXPECT_TRUE(x().wait_for([&] { return first_frame_shown(x(), window, fuzzed, Sizing::by_program); }));
    input().focus(window);
    ask_to_quit(*desktop, window, fuzzed);
    EXPECT_EQ(program->wait_exit(), exited_with(0));
    EXPECT_EQ(program->err(), "");
    // The fuzzed clicks of glwindow measure; transparent writes nothing.
    expect_output_lines(fuzzed.startup_output.empty() ? std::optional<size_t>(0) : std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(, Fuzz, ::testing::ValuesIn(program_cases), program_name);

}  // namespace
