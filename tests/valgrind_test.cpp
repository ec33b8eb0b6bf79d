// Each program under valgrind's memcheck, through a normal session, and
// glwindow's start-up on servers that show it no GLX, where it asks which
// extensions it sees: no invalid read or write, no use of uninitialised
// memory, and no memory of its own lost. The libraries' own leaks are
// suppressed by their objects (tests/valgrind.supp).

#include <gtest/gtest.h>

#include "fixture.h"

#include "emulation.h"
#include "input.h"
#include "platform.h"
#include "tool_paths.h"

#include <X11/Xlib.h>

using namespace harness;

namespace {

// The status that valgrind gives a program in which memcheck found errors:
// not 1, which is a start-up failure's own.
constexpr int memcheck_found_errors = 99;

// A program under valgrind, where everything is some fifty times slower.
class Valgrind : public ProgramTest {
protected:
    // Mesa unloads its driver as the display closes, before the leak check at
    // exit: --keep-debuginfo keeps its name in the stacks, for the
    // suppressions to match.
    static Wrapper memcheck()
    {
        return {tools::valgrind,
                "-q",
                "--error-exitcode=" + std::to_string(memcheck_found_errors),
                "--leak-check=full",
                "--show-leak-kinds=definite,indirect,possible",
                "--errors-for-leak-kinds=definite,indirect,possible",
                "--keep-debuginfo=yes",
                "--num-callers=40",
                "--track-origins=yes",
                std::string("--suppressions=") + tools::valgrind_suppressions};
    }

    void launch_under_valgrind(const Program &checked)
    {
        // Mesa renders with its default driver, llvmpipe, as in every other
        // test. Not with softpipe, which valgrind would run faster: in
        // XCloseDisplay, Mesa 25 frees the window's drawable before it
        // destroys the context that is still current on it, and softpipe then
        // flushes into the freed drawable. glwindow crashes there without
        // valgrind; under valgrind the freed drawable's second XShmDetach ends
        // it with a BadShmSeg error.
        launch(checked, {.wrapper = memcheck()}, slow_timeout);
    }
};

// A key that the server's keymap gives no symbol at all. Xlib's translation
// of it stores nothing in the text buffer, not even the NUL that it stores
// for a symbol without text (Shift), so that a read of the buffer's first
// byte, where the translation stored none, reads memory never set.
KeyCode key_without_symbols(Display *display)
{
    int min = 0;
    int max = 0;
    XDisplayKeycodes(display, &min, &max);
    for (int code = min; code <= max; ++code) {
        int per_code = 0;
        KeySym *symbols = XGetKeyboardMapping(display, static_cast<KeyCode>(code), 1, &per_code);
        bool none = true;
        for (int i = 0; symbols != nullptr && i < per_code; ++i) {
            none = none && symbols[i] == NoSymbol;
        }
        XFree(symbols);
        if (none) {
            return static_cast<KeyCode>(code);
        }
    }
    ADD_FAILURE() << "every key of the server's keymap has a symbol";
    return 0;
}

TEST_F(Valgrind, GlwindowSession)
{
    if (const auto &qemu = emulator()) {
        GTEST_SKIP() << "the tests run under emulation (" << *qemu
                     << "): valgrind running glwindow there, with Mesa's llvmpipe compiling its shaders, shows "
                        "no first frame within the slow timeout";
    }
    ASSERT_NO_FATAL_FAILURE(launch_under_valgrind(glwindow()));
    point_at(glwindow().middle());
    XClearArea(x().display(), window, 0, 0, 0, 0, True);
    for (unsigned button : {1, 3, 4, 5}) {
        input().click(window, button);
    }
    // The first key press leaves the text buffer as it was: never set.
    fake_key(x().display(), key_without_symbols(x().display()));
    input().key(window, "w");
    input().key(window, "q");
    EXPECT_EQ(program->wait_exit(slow_timeout), exited_with(0));
    EXPECT_EQ(program->err(), "");
    EXPECT_EQ(lines_of(program->out()).size(), 3u) << program->out();
}

TEST_F(Valgrind, TransparentSession)
{
    ASSERT_NO_FATAL_FAILURE(launch_under_valgrind(transparent()));
    XResizeWindow(x().display(), window, 200, 100);
    x().send_client_message(window, x().atom("WM_PROTOCOLS"), 32, x().atom("WM_TAKE_FOCUS"));
    close_request();
    EXPECT_EQ(program->wait_exit(slow_timeout), exited_with(0));
    EXPECT_EQ(program->err(), "");
}

// A server on which glwindow finds no GLX: it asks which extensions the
// server shows it, to tell untrusted forwarding from a server without GLX.
struct NoGlxCase {
    std::string name{};
    ServerOptions server{};
    bool untrusted = false;  // the client is admitted as ssh -X admits it
    std::string says{};      // glwindow's line after "no GLX extension "; $display stands for the display's name
};
void PrintTo(const NoGlxCase &c, std::ostream *out)
{
    *out << c.name;
}

class ValgrindWithoutGlx : public Valgrind, public ::testing::WithParamInterface<NoGlxCase> {};

TEST_P(ValgrindWithoutGlx, GlwindowSaysWhyAndLosesNothing)
{
    start_desktop(desktop_named("bare-x"), GetParam().server);
    Environment env;
    if (GetParam().untrusted) {
        env["XAUTHORITY"] = desktop->untrusted_authority_file();
    }
    start(glwindow(), {.env = env, .wrapper = memcheck()});
    EXPECT_EQ(program->wait_exit(slow_timeout), exited_with(1));
    EXPECT_EQ(program->out(), "");
    std::string says = GetParam().says;
    says.replace(says.find("$display"), 8, desktop->name());
    EXPECT_EQ(program->err(), "glwindow: no GLX extension " + says + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    , ValgrindWithoutGlx,
    ::testing::Values(NoGlxCase{.name = "NoGlxOnTheServer",
                                .server = {.xvfb_args = {"-extension", "GLX"}},
                                .says = "on display \"$display\""},
                      NoGlxCase{.name = "UntrustedForwarding",
                                .untrusted = true,
                                .says = "visible to this client on display \"$display\": untrusted X11 forwarding "
                                        "(ssh -X) hides GLX, if the server has it; log in with ssh -Y"}),
    [](const auto &info) { return info.param.name; });

}  // namespace
