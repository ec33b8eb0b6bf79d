// Each program once under valgrind's memcheck, through a normal session:
// no invalid read or write and no use of uninitialised memory.

#include <gtest/gtest.h>

#include "harness.h"

using namespace harness;

namespace {

// Under valgrind everything is some fifty times slower: deadlines are longer.
constexpr Duration slow = 90s;

std::unique_ptr<Process> start_under_valgrind(const Server &server, const std::string &path)
{
    // Mesa renders with its default driver, llvmpipe, as in every other test.
    // Not with softpipe, which valgrind would run faster: in XCloseDisplay,
    // Mesa 25 frees the window's drawable before it destroys the context
    // that is still current on it, and softpipe then flushes into the freed
    // drawable. glwindow crashes there without valgrind; under valgrind the
    // freed drawable's second XShmDetach ends it with a BadShmSeg error.
    return std::make_unique<Process>(VALGRIND_PATH,
                                     std::vector<std::string>{"-q", "--error-exitcode=1", "--leak-check=no",
                                                              "--track-origins=yes",
                                                              "--suppressions=" VALGRIND_SUPPRESSIONS, path},
                                     Environment{{"DISPLAY", server.name()}});
}

TEST(Valgrind, GlwindowSession)
{
    Server server;
    auto program = start_under_valgrind(server, GLWINDOW_PATH);
    auto window = server.wait_for_window(*program, slow);
    ASSERT_TRUE(window) << program->err();
    ASSERT_TRUE(wait_until([&] { return server.pixel(*window, 400, 300) == 0xff0000u; }, slow)) << program->err();
    server.move_pointer(*window, 400, 300);
    server.focus(*window);
    XClearArea(server.display(), *window, 0, 0, 0, 0, True);
    for (unsigned button : {1, 3, 4, 5}) {
        server.click(button);
    }
    server.key("w");
    server.key("q");
    EXPECT_EQ(program->wait_exit(slow), exited_with(0)) << program->err();
    EXPECT_EQ(program->err(), "");
    EXPECT_EQ(lines_of(program->out()).size(), 3u) << program->out();
}

TEST(Valgrind, TransparentSession)
{
    Server server;
    auto program = start_under_valgrind(server, TRANSPARENT_PATH);
    auto window = server.wait_for_window(*program, slow);
    ASSERT_TRUE(window) << program->err();
    ASSERT_TRUE(wait_until([&] { return server.viewable(*window); }, slow));
    XResizeWindow(server.display(), *window, 200, 100);
    server.send_client_message(*window, server.atom("WM_PROTOCOLS"), 32, server.atom("WM_TAKE_FOCUS"));
    server.send_client_message(*window, server.atom("WM_PROTOCOLS"), 32, server.atom("WM_DELETE_WINDOW"));
    EXPECT_EQ(program->wait_exit(slow), exited_with(0)) << program->err();
    EXPECT_EQ(program->err(), "");
}

}  // namespace
