// The fixture of the tests that run a program on a desktop: it starts them,
// speaks the tests' vocabulary (the first frame shown, the close request, a
// clean exit with its output, still running), fails a test on any X error
// that no ErrorTrap expected, and when a test fails prints what the program
// and the desktop wrote.
#pragma once

// GoogleTest comes before the X headers, whose macros (None, Bool) it would trip over.
#include <gtest/gtest.h>

#include "desktop.h"
#include "idle.h"
#include "programs.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace harness {

class ProgramTest : public ::testing::Test {
protected:
    void TearDown() override;

    // Starts the desktop; launch() starts a bare X server if none was.
    void start_desktop(const DesktopDescription &description = desktop_named("bare-x"),
                       const ServerOptions &options = {});
    // Starts the program and waits for its window and first frame. Skips the
    // case, at once, where the desktop is meant to refuse the program
    // (refusal()) or where the program cannot draw here
    // (skip_unless_it_draws_here): a caller returns when IsSkipped().
    void launch(const Program &program, const StartOptions &options = {},
                Duration first_frame_timeout = default_timeout);
    // Starts the program without waiting for anything.
    void start(const Program &program, const StartOptions &options = {});
    // Skips the case when the program, started with these options, cannot
    // draw on this platform at all.
    void skip_unless_it_draws_here(const Program &program, const StartOptions &options = {});

    const Connection &x() const { return desktop->x(); }
    // Waits on the test's connection (Connection::wait_for_result) for
    // something of the program's, `awaited`: at once, where the program ends
    // first, how it ended and what it wrote (ended_before).
    template <typename T> Result<T> wait_on_program(const std::string &awaited, std::function<Result<T>()> probe) const
    {
        return x().wait_for_result<T>(unless_ended<T>(*program, program_under_test.name, awaited, std::move(probe)));
    }
    // The same for a plain condition, which says `otherwise` while it does not hold.
    Check wait_on_program(const std::string &awaited, std::function<bool()> condition,
                          const std::string &otherwise) const;
    const Input &input() const { return desktop->input(); }
    // Puts the pointer over a point of the window and gives it the focus.
    void point_at(Point point) const;

    void close_request(const CloseRequest &request = {}) const;
    // Where the desktop is meant to refuse the program: started, it ends with
    // status 1, having written nothing on standard output and the desktop's
    // line for it alone on standard error.
    void expect_refused(const Program &program);
    // The program ends by itself with status 0, having written `output` and
    // nothing on standard error.
    void expect_clean_exit(const std::string &output, Duration timeout = default_timeout) const;
    // The program is still running after handling everything sent so far.
    void expect_still_running() const;

    std::unique_ptr<Desktop> desktop;
    Program program_under_test{};  // what program is, once started
    std::unique_ptr<Process> program;
    Window window = None;
};

}  // namespace harness
