// When the desktop cannot give a program what it needs, the program ends at
// once with status 1, never by a signal, and says on standard error what went
// wrong: in its own one line, or, where the X server answers with a protocol
// error, in Xlib's report.

#include <gtest/gtest.h>

#include "desktop.h"
#include "tool_paths.h"

using namespace harness;

namespace {

enum class Report {
    own_line_only,  // standard error is the program's one line
    own_line,       // the program's line, after what Xlib itself says
    xlib_error,     // Xlib's report of the server's protocol error
};

struct FailureCase {
    std::string name;
    std::string program;                  // "glwindow" or "transparent"
    std::optional<ServerOptions> server;  // a server to start; none: DISPLAY as below
    std::optional<std::string> display;   // with no server: "unused", or nullopt to unset DISPLAY
    Environment env;
    Report report;
    std::string says;  // what standard error must say; $display stands for the display's name
};
void PrintTo(const FailureCase &c, std::ostream *out)
{
    *out << c.name;
}

class StartupFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(StartupFailure, SaysWhatFailedAndExitsWithOne)
{
    const auto &param = GetParam();
    const std::string path = param.program == "glwindow" ? tools::glwindow : tools::transparent;
    std::unique_ptr<Desktop> desktop;
    std::unique_ptr<Process> program;
    std::string display_name;
    if (param.server) {
        desktop = std::make_unique<Desktop>(DesktopKind::bare_x, *param.server);
        display_name = desktop->name();
        program = desktop->start(path, {}, param.env);
    } else {
        std::optional<std::string> display = param.display;
        if (display) {
            display = unused_display_name();
        }
        display_name = display.value_or("");
        Environment env = param.env;
        env["DISPLAY"] = display;
        program = std::make_unique<Process>(path, std::vector<std::string>{}, env);
    }
    EXPECT_EQ(program->wait_exit(), exited_with(1)) << program->err();
    EXPECT_EQ(program->out(), "");

    std::string says = param.says;
    if (auto at = says.find("$display"); at != std::string::npos) {
        says.replace(at, 8, "\"" + display_name + "\"");
    }
    auto lines = lines_of(program->err());
    switch (param.report) {
    case Report::own_line_only:
        ASSERT_EQ(lines.size(), 1u) << program->err();
        [[fallthrough]];
    case Report::own_line:
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), param.program + ": " + says) << program->err();
        break;
    case Report::xlib_error:
        EXPECT_NE(program->err().find(says), std::string::npos) << program->err();
        break;
    }
}

const ServerOptions plain_server{};
const ServerOptions no_glx{{"-extension", "GLX"}};
const ServerOptions no_depth_32{{"-extension", "Composite"}};
const ServerOptions cookie_required{{}, true};
// The client has no cookie: an empty authority file.
const Environment no_cookie{{"XAUTHORITY", "/dev/null"}};

INSTANTIATE_TEST_SUITE_P(
    , StartupFailure,
    ::testing::Values(FailureCase{"GlwindowNoDisplaySet",
                                  "glwindow",
                                  std::nullopt,
                                  std::nullopt,
                                  {},
                                  Report::own_line_only,
                                  "cannot open display $display"},
                      FailureCase{"GlwindowNoServerThere",
                                  "glwindow",
                                  std::nullopt,
                                  "unused",
                                  {},
                                  Report::own_line_only,
                                  "cannot open display $display"},
                      FailureCase{"GlwindowDisplayRefusesTheClient", "glwindow", cookie_required, std::nullopt,
                                  no_cookie, Report::own_line, "cannot open display $display"},
                      FailureCase{"GlwindowNoGlxOnTheServer",
                                  "glwindow",
                                  no_glx,
                                  std::nullopt,
                                  {},
                                  Report::own_line_only,
                                  "no single-buffered RGBA GLX visual with a 24-bit depth buffer on display $display"},
                      FailureCase{"GlwindowIndirectContextRefused",
                                  "glwindow",
                                  plain_server,
                                  std::nullopt,
                                  {{"LIBGL_ALWAYS_INDIRECT", "1"}},
                                  Report::xlib_error,
                                  "X Error of failed request"},
                      FailureCase{"TransparentNoDisplaySet",
                                  "transparent",
                                  std::nullopt,
                                  std::nullopt,
                                  {},
                                  Report::own_line_only,
                                  "cannot open display $display"},
                      FailureCase{"TransparentNoServerThere",
                                  "transparent",
                                  std::nullopt,
                                  "unused",
                                  {},
                                  Report::own_line_only,
                                  "cannot open display $display"},
                      FailureCase{"TransparentDisplayRefusesTheClient", "transparent", cookie_required, std::nullopt,
                                  no_cookie, Report::own_line, "cannot open display $display"},
                      FailureCase{"TransparentNoDepth32Visual",
                                  "transparent",
                                  no_depth_32,
                                  std::nullopt,
                                  {},
                                  Report::own_line_only,
                                  "no depth-32 TrueColor visual on display $display"}),
    [](const auto &info) { return info.param.name; });

}  // namespace
