/*
 * Gives a test case one desktop and one program on it, and checks how that program behaves.
 * launch() goes through the skip checks, then start(), then the wait for the first frame, and
 * keeps the window that point_at() and close_request() act on. start() makes a desktop where the
 * case has none, so x() and input() can be used only after start_desktop() or start(). TearDown()
 * closes the case by collecting leftover X errors and printing output.
 */
#include "fixture.h"

#include "emulation.h"

#include "platform.h"
#include "tool_paths.h"

#include <fnmatch.h>

#include <iostream>
#include <optional>

namespace harness {
namespace {

// Under qemu's user-mode emulation, AddressSanitizer's runtime crashes inside
// LLVM as Mesa's llvmpipe compiles a GL program's shaders, in the program's
// own process; through indirect GLX the server draws, not the program.
std::optional<std::string> cannot_draw_here(const Program &program, const StartOptions &options)
{
    constexpr bool sanitized = tools::sanitizer_preload[0] != '\0';
    // Only the variable's presence in these options counts, not its value, and the test's own
    // environment is not consulted.
    if (!sanitized || program.first_frame != FirstFrame::red_square || options.env.count("LIBGL_ALWAYS_INDIRECT") > 0) {
        return std::nullopt;
    }
    const auto &qemu = emulator();
    if (!qemu) {
        return std::nullopt;
    }
    return program.name + " cannot draw in a sanitizer build under emulation (" + *qemu +
           "): AddressSanitizer's runtime crashes inside LLVM as Mesa's llvmpipe compiles its shaders";
}

}  // namespace

void ProgramTest::TearDown()
{
    if (desktop) {
        for (const auto &error : desktop->x().unexpected_errors()) {
            ADD_FAILURE() << "X error on the test's connection: " << error;
        }
    }
    // Checked after the loop above, so that a case whose only fault is an X error prints its
    // output too.
    if (!HasFailure()) {
        return;
    }
    // Either pointer is still null where the case failed or ended before starting that part.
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

void ProgramTest::start_desktop(const DesktopDescription &description, const ServerOptions &options)
{
    desktop = std::make_unique<Desktop>(description, options);
}

void ProgramTest::start(const Program &program_to_start, const StartOptions &options)
{
    // A desktop already started is kept, so a case that needs another description or server
    // options calls start_desktop() first.
    if (!desktop) {
        start_desktop();
    }
    program_under_test = program_to_start;
    program = desktop->start(program_to_start.path, options);
}

void ProgramTest::skip_unless_it_draws_here(const Program &program_to_start, const StartOptions &options)
{
    if (auto reason = cannot_draw_here(program_to_start, options)) {
        // GTEST_SKIP returns from this function alone; the caller goes on unless it asks
        // IsSkipped().
        GTEST_SKIP() << *reason;
    }
}

void ProgramTest::launch(const Program &program_to_start, const StartOptions &options, Duration first_frame_timeout)
{
    // Without a desktop there is no description to ask about a refusal yet; start() then makes the
    // default one.
    if (desktop) {
        if (const auto refused = refusal(desktop->description(), program_to_start); !refused.empty()) {
            GTEST_SKIP() << program_to_start.name << " is meant not to start on " << desktop->description().name
                         << "; it says: " << refused;
        }
    }
    skip_unless_it_draws_here(program_to_start, options);
    if (IsSkipped()) {
        return;
    }
    start(program_to_start, options);
    auto shown = wait_first_frame(x(), *program, [&] { return desktop->windows_of(*program); }, program_to_start,
                                  {.timeout = first_frame_timeout, .sizing = desktop->description().sizing});
    // A failed assertion leaves launch() but not the test body, and `window` keeps its earlier
    // value, None in a new fixture. Callers that go on to use the window wrap the call in
    // ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(shown) << shown.seen();
    window = *shown;
}

Check ProgramTest::wait_on_program(const std::string &awaited, std::function<bool()> condition,
                                   const std::string &otherwise) const
{
    return x().wait_for_result<std::monostate>(
        unless_ended(*program, program_under_test.name, awaited, std::move(condition), otherwise));
}

void ProgramTest::point_at(Point point) const
{
    input().move_pointer(window, point.x, point.y);
    input().focus(window);
}

void ProgramTest::close_request(const CloseRequest &request) const
{
    send_close_request(x(), window, request);
}

void ProgramTest::expect_refused(const Program &program_to_start)
{
    // Reads the desktop before start() could make one, so the case must have called
    // start_desktop().
    const std::string refused = refusal(desktop->description(), program_to_start);
    start(program_to_start);
    // Waiting for the exit first means that the output compared below is all that the program
    // wrote.
    EXPECT_EQ(program->wait_exit(), exited_with(1));
    EXPECT_EQ(program->out(), "");
    const auto lines = lines_of(program->err());
    // The refusal is a shell pattern, not literal text: a * in it matches any run of characters,
    // slashes included. The size is tested first, so lines[0] is not read when nothing was
    // written.
    EXPECT_TRUE(lines.size() == 1 && fnmatch(refused.c_str(), lines[0].c_str(), 0) == 0) << "standard error is not\n"
                                                                                         << refused << "\nbut:\n"
                                                                                         << program->err();
}

void ProgramTest::expect_clean_exit(const std::string &output, Duration timeout) const
{
    auto clean = clean_exit(*program, output, timeout);
    EXPECT_TRUE(clean) << clean.seen();
}

void ProgramTest::expect_still_running() const
{
    auto idle = wait_idle(*program, x().display());
    EXPECT_TRUE(idle) << program_under_test.name << ": " << idle.seen();
}

}  // namespace harness
