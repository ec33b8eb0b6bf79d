// When the desktop cannot give a program what it needs, the program ends at
// once with status 1, never by a signal, and says on standard error what went
// wrong in one line of its own, which names the cause. Where Xlib or Mesa
// have something to say first, or the X server answers with a protocol error
// that Xlib reports after the program's line, standard error holds exactly
// that around it, in that order. Standard output holds nothing, but
// glwindow's context line where the context was made and cannot be bound.

#include <gtest/gtest.h>

#include "cases.h"
#include "display_numbers.h"
#include "fixture.h"
#include "preload.h"
#include "temporary_folder.h"
#include "tool_paths.h"

#include <fnmatch.h>
#include <unistd.h>

#include <array>
#include <climits>
#include <fstream>
#include <iterator>

using namespace harness;

namespace {

// Where the program looks for its display.
enum class Where {
    no_display_set,   // DISPLAY unset
    empty_display,    // DISPLAY set, to nothing
    no_server_there,  // DISPLAY names a display on which no server listens
    server,           // a server started with the case's options
};

// Which programs meet a fault: both, or the one that needs what is missing.
enum class Meets { both, glwindow, transparent };

// How the client is admitted: as the server's own cookie admits it, or as
// an untrusted client (ssh -X under OpenSSH's default), which the server
// shows XC-MISC and BIG-REQUESTS alone.
enum class Client { trusted, untrusted };

// A line that Xlib or Mesa write around the program's: an fnmatch(3)
// pattern, for one line or for any number of lines in a row.
struct Line {
    std::string pattern;
    bool any_number = false;
};

// A fault of the desktop, which the programs meet at start-up.
struct Fault {
    std::string name;
    Meets meets = Meets::both;
    Where where = Where::server;
    ServerOptions server{};
    int screen = 0;  // the screen that DISPLAY names on the server; 0: DISPLAY names the server alone
    Environment env{};
    std::string preload{};  // a library of tests/preload/ that brings the fault into the program itself
    Client client = Client::trusted;
    std::string out{};           // all that the program writes on standard output
    std::vector<Line> before{};  // what Xlib or Mesa write before the program's line
    std::string says;            // the program's line after "NAME: "; $display stands for the display's name, quoted
    std::vector<Line> after{};   // what Xlib writes after it
};

// The client has no cookie: an empty authority file.
const Environment no_cookie{{"XAUTHORITY", "/dev/null"}};
const std::string cannot_open = "cannot open display $display";
const std::string untrusted_no_glx = "no GLX extension visible to this client on display $display: untrusted X11 "
                                     "forwarding (ssh -X) hides GLX, if the server has it; log in with ssh -Y";
const std::string no_context = "cannot create a GLX rendering context on display $display (usually the X server "
                               "refuses indirect rendering, or no GL driver loads on this side; see glwindow(1))";

// Xlib's report of a refused connection, then an empty line.
const std::vector<Line> xlib_no_authorization{{"Authorization required, but no authorization protocol specified"},
                                              {""}};
// Xlib's report of the server's refusal of the context; the server numbers
// the GLX extension's requests, Xlib its own.
const std::vector<Line> xlib_context_refused{
    {"X Error of failed request:  BadValue (integer parameter out of range for operation)"},
    {"  Major opcode of failed request:  * (GLX)"},
    {"  Minor opcode of failed request:  3 (X_GLXCreateContext)"},
    {"  Value in failed request:  0x0"},
    {"  Serial number of failed request:  *"},
    {"  Current serial number in output stream:  *"},
};
// Mesa's own lines when its driver cannot start, before it asks for an
// indirect context instead. Mesa 22 (Debian 12) writes "libGL error: MESA-
// LOADER: failed to open swrast: ..." and "libGL error: failed to load
// driver: swrast"; Mesa 25 (Debian 13) "glx: failed to create drisw screen".
const std::vector<Line> mesa_errors{{.pattern = "libGL error: *", .any_number = true},
                                    {.pattern = "glx: *", .any_number = true}};

// Mesa's client driver cannot start: Mesa 22 finds no driver file where
// LIBGL_DRIVERS_PATH points (/nonexistent never exists on Debian), and Mesa
// 25, whose drivers are built into its library, no software driver by
// GALLIUM_DRIVER's name.
const Environment no_client_driver{{"LIBGL_DRIVERS_PATH", "/nonexistent"}, {"GALLIUM_DRIVER", "nonexistent"}};

const std::vector<Fault> faults{
    {.name = "NoDisplaySet", .where = Where::no_display_set, .says = "cannot open display: DISPLAY is not set"},
    {.name = "NoServerThere", .where = Where::no_server_there, .says = cannot_open},
    {.name = "EmptyDisplay", .where = Where::empty_display, .says = cannot_open},
    {.name = "DisplayRefusesTheClient", .env = no_cookie, .before = xlib_no_authorization, .says = cannot_open},
    {.name = "NoGlxOnTheServer",
     .meets = Meets::glwindow,
     .server = {.xvfb_args = {"-extension", "GLX"}},
     .says = "no GLX extension on display $display"},
    // GLX serves the first screen; on the second, of depth 8, it offers no
    // RGBA visual.
    {.name = "NoMatchingVisual",
     .meets = Meets::glwindow,
     .server = {.xvfb_args = {"-screen", "1", "640x480x8"}},
     .screen = 1,
     .says = "no single-buffered RGBA GLX visual with a 24-bit depth buffer on display $display"},
    // The server refuses indirect GLX unless started with +iglx.
    {.name = "IndirectContextRefused",
     .meets = Meets::glwindow,
     .env = {{"LIBGL_ALWAYS_INDIRECT", "1"}},
     .says = no_context,
     .after = xlib_context_refused},
    {.name = "NoClientDriver",
     .meets = Meets::glwindow,
     .env = no_client_driver,
     .before = mesa_errors,
     .says = no_context,
     .after = xlib_context_refused},
    // X11 forwarding hides GLX from an untrusted client, which sees the same
    // extensions whether the server has GLX or not; glwindow says why.
    {.name = "UntrustedForwardingHidesGlx",
     .meets = Meets::glwindow,
     .client = Client::untrusted,
     .says = untrusted_no_glx},
    {.name = "UntrustedForwardingToServerWithoutGlx",
     .meets = Meets::glwindow,
     .server = {.xvfb_args = {"-extension", "GLX"}},
     .client = Client::untrusted,
     .says = untrusted_no_glx},
    // The context line is written once the context exists, before it is bound.
    {.name = "ContextCannotBeMadeCurrent",
     .meets = Meets::glwindow,
     .preload = tools::refuse_make_current_library,
     .out = direct_line,
     .says = "cannot make the GLX rendering context current on display $display"},
    {.name = "NoDepth32Visual",
     .meets = Meets::transparent,
     .server = {.xvfb_args = {"-extension", "Composite"}},
     .says = "no depth-32 TrueColor visual on display $display"},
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

// Whether the lines from *at on begin with those of the patterns, a run of
// lines of a pattern for any number taking as many as match; *at moves past them.
bool lines_match(const std::vector<std::string> &lines, size_t *at, const std::vector<Line> &patterns)
{
    for (const auto &line : patterns) {
        const auto matches = [&] {
            return *at < lines.size() && fnmatch(line.pattern.c_str(), lines[*at].c_str(), 0) == 0;
        };
        if (line.any_number) {
            while (matches()) {
                ++*at;
            }
        } else if (matches()) {
            ++*at;
        } else {
            return false;
        }
    }
    return true;
}

std::ostream &operator<<(std::ostream &out, const std::vector<Line> &patterns)
{
    for (const auto &line : patterns) {
        out << line.pattern << (line.any_number ? "  (any number of lines)" : "") << "\n";
    }
    return out;
}

class StartupFailure : public ProgramTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(StartupFailure, SaysWhatFailedAndExitsWithOne)
{
    const Fault &fault = GetParam().fault;
    const Program &failing = *GetParam().program;
    std::optional<std::string> display;
    Environment env = fault.env;
    if (!fault.preload.empty()) {
        env.merge(preloading(fault.preload));
    }
    if (fault.where == Where::server) {
        start_desktop(desktop_named("bare-x"), fault.server);
        display = desktop->name();
        if (fault.screen != 0) {
            display->append(".").append(std::to_string(fault.screen));
        }
        env["DISPLAY"] = display;
        if (fault.client == Client::untrusted) {
            env["XAUTHORITY"] = desktop->untrusted_authority_file();
        }
        start(failing, {.env = env});
    } else {
        if (fault.where == Where::no_server_there) {
            display = unused_display_name();
        } else if (fault.where == Where::empty_display) {
            display = "";
        }
        env["DISPLAY"] = display;
        program_under_test = failing;
        program = std::make_unique<Process>(failing.path, StartOptions{.env = env});
    }
    EXPECT_EQ(program->wait_exit(), exited_with(1));
    EXPECT_EQ(program->out(), fault.out);

    std::string says = failing.name + ": " + fault.says;
    if (auto at = says.find("$display"); at != std::string::npos) {
        says.replace(at, 8, std::string("\"").append(display.value_or("")).append("\""));
    }
    const auto lines = lines_of(program->err());
    size_t at = 0;
    const bool matched = lines_match(lines, &at, fault.before) && at < lines.size() && lines[at++] == says &&
                         lines_match(lines, &at, fault.after) && at == lines.size();
    EXPECT_TRUE(matched) << "standard error is not\n"
                         << fault.before << says << "\n"
                         << fault.after << "but:\n"
                         << program->err();
}

INSTANTIATE_TEST_SUITE_P(, StartupFailure, ::testing::ValuesIn(failure_cases()),
                         [](const auto &info) { return case_name(*info.param.program) + info.param.fault.name; });

// --- A container with a host name of its own ---

// The session's authority file ties the display's cookie to this host's
// name, as xauth writes it; a container has a host name of its own by
// default, and Xlib looks the cookie up by that name. The program then says
// so; a cookie made for any host, by the command that docs/troubleshooting.md
// gives, lets it in.
constexpr char container_host[] = "container-host";

// The program under another host name, in a namespace of its own.
Wrapper in_container()
{
    return {tools::unshare, "--uts", "/bin/sh", "-c",
            std::string("echo ") + container_host + " >/proc/sys/kernel/hostname && exec \"$0\" \"$@\""};
}

// The mend of docs/troubleshooting.md: `xauth nlist :N ... FILE ...`.
std::string any_host_cookie_mend()
{
    std::ifstream page(std::string(tools::source_folder) + "/docs/troubleshooting.md");
    const std::string text{std::istreambuf_iterator<char>(page), {}};
    const std::string start = "`xauth nlist :N ";
    const auto open = text.find(start);
    if (open == std::string::npos) {
        return "";
    }
    return text.substr(open + 1, text.find('`', open + 1) - open - 1);
}

std::string hex(const std::string &bytes)
{
    std::string text;
    for (unsigned char byte : bytes) {
        constexpr char digits[] = "0123456789abcdef";
        text += digits[byte >> 4];
        text += digits[byte & 0xf];
    }
    return text;
}

class ContainerHostName : public ProgramTest, public ::testing::WithParamInterface<const Program *> {};

TEST_P(ContainerHostName, IsToldTheCookieIsForAnotherHostThenLetInByOneForAnyHost)
{
    const Program &tested = *GetParam();
    skip_unless_it_draws_here(tested);
    if (IsSkipped()) {
        return;
    }
    start_desktop(desktop_named("openbox"));  // its server asks for a cookie, as every one of the harness does
    const TemporaryFolder folder("container-test");
    const std::string session = folder.path() + "/session";
    const std::string given = folder.path() + "/given";
    ASSERT_EQ(desktop->run(tools::xauth, {"-f", session, "add", desktop->name(), ".", hex(desktop->cookie())}),
              exited_with(0));

    // The session's file, shared as it is.
    start(tested, {.env = {{"XAUTHORITY", session}}, .wrapper = in_container()});
    EXPECT_EQ(program->wait_exit(), exited_with(1));
    std::array<char, HOST_NAME_MAX + 1> host{};
    ASSERT_EQ(gethostname(host.data(), host.size() - 1), 0);
    const std::vector<std::string> expected{"Authorization required, but no authorization protocol specified", "",
                                            tested.name + ": cannot open display \"" + desktop->name() +
                                                "\": its cookie in XAUTHORITY is for host \"" + host.data() +
                                                "\", not this host, \"" + container_host +
                                                "\"; see \"Containers\" in docs/troubleshooting.md"};
    EXPECT_EQ(lines_of(program->err()), expected);

    // A cookie for any host, made as the page says, in the session.
    std::string mend = any_host_cookie_mend();
    ASSERT_FALSE(mend.empty()) << "docs/troubleshooting.md gives no `xauth nlist :N ...`";
    mend.replace(mend.find(":N"), 2, desktop->name());
    const auto file = mend.find("FILE");
    ASSERT_NE(file, std::string::npos) << mend;
    mend.replace(file, 4, "\"$0\"");
    Process shell("/bin/sh",
                  {.args = {"-c", mend, given}, .env = {{"DISPLAY", desktop->name()}, {"XAUTHORITY", session}}});
    ASSERT_EQ(shell.wait_exit(), exited_with(0)) << mend << ": " << shell.err();

    ASSERT_NO_FATAL_FAILURE(launch(tested, {.env = {{"XAUTHORITY", given}}, .wrapper = in_container()}));
    if (&tested == &glwindow()) {
        const auto square = wait_on_program<std::string>(
            "its square", [&] { return square_shown(x(), window, glwindow(), desktop->description().sizing); });
        EXPECT_TRUE(square) << square.seen();
    }
    close_request();
    EXPECT_EQ(program->wait_exit(), exited_with(0));
    EXPECT_EQ(program->err(), "");
}

INSTANTIATE_TEST_SUITE_P(, ContainerHostName, ::testing::Values(&glwindow(), &transparent()),
                         [](const auto &info) { return case_name(*info.param); });

}  // namespace
