#include "fixture.h"

#include <iostream>

namespace harness {

void ProgramTest::TearDown()
{
    if (desktop) {
        for (const auto &error : desktop->x().unexpected_errors()) {
            ADD_FAILURE() << "X error on the test's connection: " << error;
        }
    }
    if (!HasFailure()) {
        return;
    }
    if (program) {
        std::cout << "--- " << program_under_test.name << " wrote on standard output:\n"
                  << program->out() << "--- and on standard error:\n"
                  << program->err();
    }
    if (desktop) {
        std::cout << "--- " << desktop->output();
    }
    std::cout << std::flush;
}

void ProgramTest::start_desktop(DesktopKind kind, const ServerOptions &options)
{
    desktop = std::make_unique<Desktop>(kind, options);
}

void ProgramTest::start(const Program &program_to_start, const std::vector<std::string> &args, const Environment &env,
                        const Wrapper &wrapper)
{
    if (!desktop) {
        start_desktop();
    }
    program_under_test = program_to_start;
    program = desktop->start(program_to_start.path, args, env, wrapper);
}

void ProgramTest::launch(const Program &program_to_start, const std::vector<std::string> &args, const Environment &env,
                         const Wrapper &wrapper, Duration timeout)
{
    start(program_to_start, args, env, wrapper);
    std::string seen;
    window =
        wait_first_frame(x(), program->pid(), program_to_start, &seen, timeout, desktop->description().sizes_windows);
    ASSERT_NE(window, None) << seen;
}

void ProgramTest::point_at(int x, int y) const
{
    input().move_pointer(window, x, y);
    input().focus(window);
}

void ProgramTest::close_request(int format, Window window_field) const
{
    send_close_request(x(), window, format, window_field);
}

void ProgramTest::expect_clean_exit(const std::string &output, Duration timeout) const
{
    EXPECT_EQ(unclean_exit(*program, output, timeout), "");
}

void ProgramTest::expect_still_running() const
{
    EXPECT_TRUE(wait_idle(*program, x().display())) << program_under_test.name << " ended";
}

}  // namespace harness
