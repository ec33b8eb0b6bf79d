// When the desktop cannot give a program what it needs, the program ends at
// once with status 1, never by a signal, and says on standard error what went
// wrong: in its own one line, or, where the X server answers with a protocol
// error, in Xlib's report.

#include <gtest/gtest.h>

#include "cases.h"
#include "fixture.h"

using namespace harness;

namespace {

enum class Report {
    own_line_only,  // standard error is the program's one line
    own_line,       // the program's line, after what Xlib itself says
    xlib_error,     // Xlib's report of the server's protocol error
};

// Where the program looks for its display.
enum class Where {
    no_display_set,   // DISPLAY unset
    no_server_there,  // DISPLAY names a display on which no server listens
    server,           // a server started with the case's options
};

// Which programs meet a fault: both, or the one that needs what is missing.
enum class Meets { both, glwindow, transparent };

// A fault of the desktop, which the programs meet at start-up.
struct Fault {
    std::string name;
    Meets meets;
    Where where;
    ServerOptions server;
    Environment env;
    Report report;
    std::string says;  // what standard error must say; $display stands for the display's name
};

// The client has no cookie: an empty authority file.
const Environment no_cookie{{"XAUTHORITY", "/dev/null"}};
const std::string cannot_open = "cannot open display $display";

const std::vector<Fault> faults{
    {"NoDisplaySet", Meets::both, Where::no_display_set, {}, {}, Report::own_line_only, cannot_open},
    {"NoServerThere", Meets::both, Where::no_server_there, {}, {}, Report::own_line_only, cannot_open},
    {"DisplayRefusesTheClient", Meets::both, Where::server, {{}, true}, no_cookie, Report::own_line, cannot_open},
    {"NoGlxOnTheServer",
     Meets::glwindow,
     Where::server,
     {{"-extension", "GLX"}},
     {},
     Report::own_line_only,
     "no single-buffered RGBA GLX visual with a 24-bit depth buffer on display $display"},
    {"IndirectContextRefused",
     Meets::glwindow,
     Where::server,
     {},
     {{"LIBGL_ALWAYS_INDIRECT", "1"}},
     Report::xlib_error,
     "X Error of failed request"},
    {"NoDepth32Visual",
     Meets::transparent,
     Where::server,
     {{"-extension", "Composite"}},
     {},
     Report::own_line_only,
     "no depth-32 TrueColor visual on display $display"},
};

struct FailureCase {
    const Program *program;
    Fault fault;
};
void PrintTo(const FailureCase &c, std::ostream *out)
{
    *out << case_name(*c.program) << c.fault.name;
}

std::vector<FailureCase> failure_cases()
{
    std::vector<FailureCase> cases;
    for (const auto &[program, alone] :
         {std::pair{&glwindow(), Meets::glwindow}, {&transparent(), Meets::transparent}}) {
        for (const auto &fault : faults) {
            if (fault.meets == Meets::both || fault.meets == alone) {
                cases.push_back({program, fault});
            }
        }
    }
    return cases;
}

class StartupFailure : public ProgramTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(StartupFailure, SaysWhatFailedAndExitsWithOne)
{
    const Fault &fault = GetParam().fault;
    const Program &failing = *GetParam().program;
    std::string display_name;
    if (fault.where == Where::server) {
        start_desktop(DesktopKind::bare_x, fault.server);
        display_name = desktop->name();
        start(failing, {}, fault.env);
    } else {
        std::optional<std::string> display;
        if (fault.where == Where::no_server_there) {
            display = unused_display_name();
        }
        display_name = display.value_or("");
        Environment env = fault.env;
        env["DISPLAY"] = display;
        program_under_test = failing;
        program = std::make_unique<Process>(failing.path, std::vector<std::string>{}, env);
    }
    EXPECT_EQ(program->wait_exit(), exited_with(1));
    EXPECT_EQ(program->out(), "");

    std::string says = fault.says;
    if (auto at = says.find("$display"); at != std::string::npos) {
        says.replace(at, 8, "\"" + display_name + "\"");
    }
    auto lines = lines_of(program->err());
    switch (fault.report) {
    case Report::own_line_only:
        ASSERT_EQ(lines.size(), 1u);
        [[fallthrough]];
    case Report::own_line:
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), failing.name + ": " + says);
        break;
    case Report::xlib_error:
        EXPECT_NE(program->err().find(says), std::string::npos);
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(, StartupFailure, ::testing::ValuesIn(failure_cases()),
                         [](const auto &info) { return case_name(*info.param.program) + info.param.fault.name; });

}  // namespace
