// Each program once under valgrind's memcheck, through a normal session:
// no invalid read or write and no use of uninitialised memory.

#include <gtest/gtest.h>

#include "fixture.h"
#include "platform.h"
#include "tool_paths.h"

using namespace harness;

namespace {

// A program under valgrind, where everything is some fifty times slower.
class Valgrind : public ProgramTest {
protected:
    void launch_under_valgrind(const Program &checked)
    {
        const Wrapper valgrind{tools::valgrind,       "-q",
                               "--error-exitcode=1",  "--leak-check=no",
                               "--track-origins=yes", std::string("--suppressions=") + tools::valgrind_suppressions};
        // Mesa renders with its default driver, llvmpipe, as in every other
        // test. Not with softpipe, which valgrind would run faster: in
        // XCloseDisplay, Mesa 25 frees the window's drawable before it
        // destroys the context that is still current on it, and softpipe then
        // flushes into the freed drawable. glwindow crashes there without
        // valgrind; under valgrind the freed drawable's second XShmDetach ends
        // it with a BadShmSeg error.
        launch(checked, {.wrapper = valgrind}, slow_timeout);
    }
};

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

}  // namespace
