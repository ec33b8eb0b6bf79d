// Each program once under valgrind's memcheck, through a normal session:
// no invalid read or write and no use of uninitialised memory.

#include <gtest/gtest.h>

#include "desktop.h"
#include "tool_paths.h"

using namespace harness;

namespace {

std::unique_ptr<Process> start_under_valgrind(const Desktop &desktop, const std::string &path)
{
    const Wrapper valgrind{tools::valgrind,       "-q",
                           "--error-exitcode=1",  "--leak-check=no",
                           "--track-origins=yes", std::string("--suppressions=") + tools::valgrind_suppressions};
    // Mesa's softpipe renders without the JIT compiler of llvmpipe, which
    // valgrind runs very slowly.
    return desktop.start(path, {}, {{"GALLIUM_DRIVER", "softpipe"}}, valgrind);
}

TEST(Valgrind, GlwindowSession)
{
    Desktop desktop;
    auto program = start_under_valgrind(desktop, tools::glwindow);
    auto window = desktop.wait_for_window(*program, slow_timeout);
    ASSERT_TRUE(window) << program->err();
    ASSERT_TRUE(wait_until([&] { return desktop.x().pixel(*window, 400, 300) == 0xff0000u; }, slow_timeout))
        << program->err();
    desktop.input().move_pointer(*window, 400, 300);
    desktop.input().focus(*window);
    XClearArea(desktop.x().display(), *window, 0, 0, 0, 0, True);
    for (unsigned button : {1, 3, 4, 5}) {
        desktop.input().click(*window, button);
    }
    desktop.input().key(*window, "w");
    desktop.input().key(*window, "q");
    EXPECT_EQ(program->wait_exit(slow_timeout), exited_with(0)) << program->err();
    EXPECT_EQ(program->err(), "");
    EXPECT_EQ(lines_of(program->out()).size(), 3u) << program->out();
}

TEST(Valgrind, TransparentSession)
{
    Desktop desktop;
    auto program = start_under_valgrind(desktop, tools::transparent);
    auto window = desktop.wait_for_window(*program, slow_timeout);
    ASSERT_TRUE(window) << program->err();
    ASSERT_TRUE(wait_until([&] { return desktop.x().viewable(*window); }, slow_timeout));
    XResizeWindow(desktop.x().display(), *window, 200, 100);
    desktop.x().send_client_message(*window, desktop.x().atom("WM_PROTOCOLS"), 32, desktop.x().atom("WM_TAKE_FOCUS"));
    desktop.x().send_client_message(*window, desktop.x().atom("WM_PROTOCOLS"), 32,
                                    desktop.x().atom("WM_DELETE_WINDOW"));
    EXPECT_EQ(program->wait_exit(slow_timeout), exited_with(0)) << program->err();
    EXPECT_EQ(program->err(), "");
}

}  // namespace
