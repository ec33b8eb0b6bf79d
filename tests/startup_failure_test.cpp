// When the desktop cannot give a program what it needs, the program says so in
// one line on standard error and exits with status 1, never by a signal.

#include <gtest/gtest.h>

#include "harness.h"

using namespace harness;

namespace {

struct FailureCase {
    std::string name;
    std::string program;                 // "glwindow" or "transparent"
    std::vector<std::string> xvfb_args;  // a server started with these; empty: no server at all
    std::optional<std::string> display;  // DISPLAY when there is no server; nullopt unsets it
    std::string message;                 // what the line must say
};
void PrintTo(const FailureCase &c, std::ostream *out) { *out << c.name; }

class StartupFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(StartupFailure, SaysWhatFailedAndExitsWithOne)
{
    const auto &param = GetParam();
    const std::string path = param.program == "glwindow" ? GLWINDOW_PATH : TRANSPARENT_PATH;
    std::unique_ptr<Server> server;
    std::unique_ptr<Process> program;
    std::string display_name;
    if (!param.xvfb_args.empty()) {
        server = std::make_unique<Server>(ServerOptions{param.xvfb_args});
        display_name = server->name();
        program = server->start(path);
    } else {
        std::optional<std::string> display = param.display;
        if (display == "unused") {
            display = unused_display_name();
        }
        display_name = display.value_or("");
        program = std::make_unique<Process>(path, std::vector<std::string>{}, Environment{{"DISPLAY", display}});
    }
    EXPECT_EQ(program->wait_exit(), exited_with(1));
    EXPECT_EQ(program->out(), "");
    auto lines = lines_of(program->err());
    ASSERT_EQ(lines.size(), 1u) << program->err();
    EXPECT_EQ(lines[0].rfind(param.program + ": ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(param.message), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("\"" + display_name + "\""), std::string::npos) << "names the display: " << lines[0];
}

INSTANTIATE_TEST_SUITE_P(
    , StartupFailure,
    ::testing::Values(
        FailureCase{"GlwindowNoDisplaySet", "glwindow", {}, std::nullopt, "cannot open display"},
        FailureCase{"GlwindowNoServerThere", "glwindow", {}, "unused", "cannot open display"},
        FailureCase{"GlwindowNoGlxOnTheServer", "glwindow", {"-extension", "GLX"}, std::nullopt, "GLX visual"},
        FailureCase{"TransparentNoDisplaySet", "transparent", {}, std::nullopt, "cannot open display"},
        FailureCase{"TransparentNoServerThere", "transparent", {}, "unused", "cannot open display"},
        FailureCase{"TransparentNoDepth32Visual", "transparent", {"-extension", "Composite"}, std::nullopt,
                    "no depth-32 TrueColor visual"}),
    [](const auto &info) { return info.param.name; });

}  // namespace
