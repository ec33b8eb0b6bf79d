// The verdict that scripts/run gives on a display of the person's own
// (tools/verdict), on desktops of the table standing in for that display:
// the exact line for each thing the display can show, right and wrong, the
// read-back it announces, its picture, and that it leaves none of its own
// windows while the program runs on, until its user closes it.

#include <gtest/gtest.h>

#include "cases.h"
#include "fixture.h"
#include "platform.h"
#include "temporary_folder.h"
#include "tool_paths.h"

#include <algorithm>
#include <fstream>
#include <iterator>

using namespace harness;

namespace {

struct VerdictCase {
    std::string name{};
    const Program *program = nullptr;
    std::string desktop{};
    ServerOptions server{};
    Environment env{};
    // The verdict; RENDERER stands for the renderer that glxinfo names.
    std::string line{};
    std::string read_back{};  // the line that says what reading back costs
    Size picture{};
    std::uint32_t picture_middle = 0;  // what the picture shows at its middle
    std::string program_output{};      // what the program itself writes, passed on
    // Whether the tool and the program are clients that the server holds
    // untrusted, as over ssh -X.
    bool untrusted = false;
    // Whether the tool runs through ssh -Y, so that the server cannot tell the
    // program's client by its process.
    bool through_ssh = false;
};
void PrintTo(const VerdictCase &row, std::ostream *out)
{
    *out << row.name;
}

const Environment indirect_rendering{{"LIBGL_ALWAYS_INDIRECT", "1"}};
constexpr char glwindow_read_back[] = "==> reading glwindow's window back once: 1920032 bytes from the X server";
constexpr char transparent_read_back[] =
    "==> reading the screen under transparent's window back once: 209056 bytes from the X server";
// transparent's body within 8 pixels of each edge.
constexpr Size judged_body{.width = 284, .height = 184};

// The sanitizer build preloads Mesa's GLX library and its software driver
// into every program that the tests start, the X server included: Xvfb then
// draws indirect contexts itself, through llvmpipe, as it draws none without.
constexpr bool server_draws_indirect_gl = tools::sanitizer_preload[0] != '\0';

VerdictCase indirect_rendering_row()
{
    VerdictCase row{.program = &glwindow(),
                    .desktop = "openbox",
                    .server = {.xvfb_args = {"+iglx"}},
                    .env = indirect_rendering,
                    .read_back = glwindow_read_back,
                    .picture = glwindow().size,
                    .program_output = indirect_line};
    if (server_draws_indirect_gl) {
        row.name = "GlwindowDrawsUnderIndirectRenderingByAServerWithMesa";
        row.line = "glwindow: GL draws: the square is exact (120000 of 120000 pixels), indirect rendering, RENDERER; "
                   "see \"GL draws\" in docs/troubleshooting.md";
        row.picture_middle = red;
    } else {
        row.name = "GlwindowStaysBlackUnderIndirectRendering";
        row.line = "glwindow: GL draws nothing: the window stayed black under indirect rendering (0 of 120000 pixels "
                   "of the square red), RENDERER; see \"GL draws nothing\" in docs/troubleshooting.md";
        row.picture_middle = 0x000000;
    }
    return row;
}

std::vector<VerdictCase> rows()
{
    return {
        {.name = "GlwindowDrawsTheSquare",
         .program = &glwindow(),
         .desktop = "openbox",
         .line = "glwindow: GL draws: the square is exact (120000 of 120000 pixels), direct rendering, RENDERER; see "
                 "\"GL draws\" in docs/troubleshooting.md",
         .read_back = glwindow_read_back,
         .picture = glwindow().size,
         .picture_middle = red,
         .program_output = direct_line},
        indirect_rendering_row(),
        {.name = "TransparentShowsWhatLiesBeneathUnderPicom",
         .program = &transparent(),
         .desktop = "openbox-picom",
         .line = "transparent: picom owns _NET_WM_CM_S0: the window shows what lies beneath (52256 of 52256 pixels); "
                 "see \"shows what lies beneath\" in docs/troubleshooting.md",
         .read_back = transparent_read_back,
         .picture = judged_body,
         .picture_middle = backdrop_colour},
        {.name = "TransparentShowsBlackWithoutACompositor",
         .program = &transparent(),
         .desktop = "openbox",
         .line = "transparent: no compositing manager owns _NET_WM_CM_S0: the window shows black; start one: `picom "
                 "--backend xrender &`; "
                 "see \"shows black\" in docs/troubleshooting.md",
         .read_back = transparent_read_back,
         .picture = judged_body,
         .picture_middle = 0x000000},
        // Through ssh's forwarding the server cannot tell the program's client by its process.
        {.name = "GlwindowDrawsTheSquareOverSshY",
         .program = &glwindow(),
         .desktop = "ssh-y",
         .line = "glwindow: GL draws: the square is exact (120000 of 120000 pixels), direct rendering, RENDERER; see "
                 "\"GL draws\" in docs/troubleshooting.md",
         .read_back = glwindow_read_back,
         .picture = glwindow().size,
         .picture_middle = red,
         .program_output = direct_line,
         .through_ssh = true},
        // Where the screen cannot be read, no guess: a Wayland session's Xwayland.
        {.name = "TransparentIsNotJudgedOnXwayland",
         .program = &transparent(),
         .desktop = "weston",
         .env = {{"WAYLAND_DISPLAY", std::nullopt}, {"XDG_SESSION_TYPE", "wayland"}},
         .line =
             "transparent: cannot judge: the X server is Xwayland, in a Wayland session (XDG_SESSION_TYPE=wayland), "
             "whose screen an X client cannot read, so whether the window shows what lies beneath is for you to "
             "see; Weston WM owns _NET_WM_CM_S0; see \"cannot judge\" in docs/troubleshooting.md"},
        // Nor where the server hides its clients and windows from the tool.
        {.name = "TransparentIsNotJudgedOverUntrustedForwarding",
         .program = &transparent(),
         .desktop = "openbox",
         .line = "transparent: cannot judge: the X server offers this client no X-Resource and XFIXES (an untrusted "
                 "client, as over ssh -X, is offered neither), so the window cannot be found; see \"cannot judge\" "
                 "in docs/troubleshooting.md",
         .untrusted = true},
    };
}

// The line with the renderer that glxinfo names on the desktop, with the
// same environment, in place of RENDERER.
std::string with_renderer(std::string line, const Desktop &desktop, const Environment &env)
{
    const auto at = line.find("RENDERER");
    if (at == std::string::npos) {
        return line;
    }
    auto glxinfo = desktop.start(tools::glxinfo, {.args = {"-B"}, .env = env});
    EXPECT_EQ(glxinfo->wait_exit(), exited_with(0)) << glxinfo->err();
    std::string renderer;
    const std::string label = "OpenGL renderer string: ";
    for (const auto &text : lines_of(glxinfo->out())) {
        if (text.rfind(label, 0) == 0) {
            renderer = text.substr(label.size());
        }
    }
    return line.replace(at, 8, renderer.empty() ? "no renderer named" : renderer);
}

class VerdictOnDisplay : public ProgramTest, public ::testing::WithParamInterface<VerdictCase> {
protected:
    void SetUp() override
    {
        const auto &row = GetParam();
        skip_unless_it_draws_here(*row.program, {.env = row.env});
        if (IsSkipped()) {
            return;
        }
        if (auto fault = row.env.count("LIBGL_ALWAYS_INDIRECT") > 0 ? indirect_glx_fault() : std::nullopt) {
            GTEST_SKIP() << *fault;
        }
        const auto &description = desktop_named(row.desktop);
        if (auto ready = runs_here(description); !ready) {
            GTEST_SKIP() << ready.seen();
        }
        start_desktop(description, row.server);
    }

    // Starts the tool, as scripts/run does, on the desktop as the person's display.
    void start_verdict(const std::string &picture)
    {
        const auto &row = GetParam();
        program_under_test = {.name = "verdict"};
        Environment env = row.env;
        if (row.untrusted) {
            env["XAUTHORITY"] = desktop->untrusted_authority_file();
        }
        program = desktop->start(tools::verdict, {.args = {row.program->name, picture}, .env = env});
    }

    // What the tool has written once it has judged: its lines, up to the one
    // that leaves the program running.
    Result<std::vector<std::string>> judged() const
    {
        const std::string last = "==> " + GetParam().program->name + " runs on: ";
        return wait_for_result<std::vector<std::string>>([&]() -> Result<std::vector<std::string>> {
            const std::string out = program->out();
            const auto lines = lines_of(out);
            if (std::any_of(lines.begin(), lines.end(), [&](const auto &line) { return line.rfind(last, 0) == 0; })) {
                return lines;
            }
            if (!program->running()) {
                return never("the tool ended; it wrote: " + out + program->err());
            }
            return not_yet("the tool wrote: " + out);
        });
    }

    Result<Window> program_window() const;
};

// The program's window, once no window of the tool's own is left beside it.
// The tool's clients are its own; over ssh they are those of the ssh client,
// through which the tool and the program both connect.
Result<Window> VerdictOnDisplay::program_window() const
{
    const auto of_the_tool = x().windows_of(program->pid());
    if (GetParam().through_ssh) {
        if (of_the_tool.size() != 1) {
            return never(std::to_string(of_the_tool.size()) +
                         " windows of the clients through ssh, not the program's alone");
        }
        return of_the_tool.front();
    }
    if (!of_the_tool.empty()) {
        return never(std::to_string(of_the_tool.size()) + " windows of the tool's own are left");
    }
    const auto child = wait_for_child(*program);
    if (!child) {
        return never(child.seen());
    }
    // The program is the tool's child, which the tool's own end ends too.
    const pid_t pid = *child;
    return x().wait_for_result(
        unless_ended<Window>(*program, "verdict", "the program's window", [&]() -> Result<Window> {
            const auto windows = x().windows_of(pid);
            if (windows.empty()) {
                return not_yet("no window of the program");
            }
            return windows.front();
        }));
}

void expect_picture(const std::string &path, const VerdictCase &row)
{
    const Image picture = read_png(path);
    ASSERT_EQ((Size{.width = static_cast<unsigned>(picture.width), .height = static_cast<unsigned>(picture.height)}),
              row.picture);
    const std::uint32_t middle = picture.at(picture.width / 2, picture.height / 2);
    EXPECT_TRUE(colours_near(middle, row.picture_middle)) << std::hex << "the picture shows 0x" << middle;
}

TEST_P(VerdictOnDisplay, SaysWhatTheDisplayShowsAndLeavesNothingBehind)
{
    const auto &row = GetParam();
    const std::string expected = with_renderer(row.line, *desktop, row.env);
    const auto before = x().top_levels();
    const TemporaryFolder folder("verdict-test");
    // Written as it is named, signs and all.
    const std::string picture = folder.path() + "/-picture %d[0].png";
    start_verdict(picture);
    const auto said = judged();
    ASSERT_TRUE(said) << said.seen();
    // One line about the program, the verdict; and what the read-back costs, and where the picture is.
    const std::string about = row.program->name + ": ";
    std::vector<std::string> verdicts;
    std::copy_if(said->begin(), said->end(), std::back_inserter(verdicts),
                 [&](const auto &line) { return line.rfind(about, 0) == 0; });
    EXPECT_EQ(verdicts, std::vector<std::string>{expected});
    const bool pictured = row.picture.width > 0;
    for (const auto &line : {row.read_back, pictured ? "==> the picture of what was judged: " + picture
                                                     : "==> no picture: nothing of the screen could be read"}) {
        EXPECT_TRUE(line.empty() || std::find(said->begin(), said->end(), line) != said->end())
            << "no line \"" << line << "\"";
    }
    if (pictured) {
        ASSERT_NO_FATAL_FAILURE(expect_picture(picture, row));
    }
    // The program runs on until its user closes it, with no window of the
    // tool's own beside its own; the tool then ends with its status, having
    // passed on what the program wrote.
    const auto window = program_window();
    ASSERT_TRUE(window) << window.seen();
    send_close_request(x(), *window);
    EXPECT_EQ(program->wait_exit(), exited_with(0));
    EXPECT_EQ(program->out().substr(program->out().size() - row.program_output.size()), row.program_output);
    EXPECT_EQ(program->err(), "");
    // No window on the root that was not there before: neither the tool's nor the program's frame.
    std::vector<Window> left;
    EXPECT_TRUE(x().wait_for([&] {
        left.clear();
        for (Window window : x().top_levels()) {
            if (std::find(before.begin(), before.end(), window) == before.end()) {
                left.push_back(window);
            }
        }
        return left.empty();
    })) << left.size()
        << " windows on the root that were not there before the tool started, the first 0x" << std::hex << left.front();
}

INSTANTIATE_TEST_SUITE_P(, VerdictOnDisplay, ::testing::ValuesIn(rows()),
                         [](const auto &info) { return info.param.name; });

// --- The mend of a black window, as written ---

// Where the mend for transparent's black window is written: the verdict's
// own line, or a page (empty: the line). Each command there, run as written
// by a shell on a display of its own without a compositing manager, makes
// the next verdict say that the window shows what lies beneath.
struct MendCase {
    std::string name{};
    std::string page{};  // relative to the sources
};
void PrintTo(const MendCase &row, std::ostream *out)
{
    *out << row.name;
}

constexpr char compositor_selection[] = "_NET_WM_CM_S0";

// The compositor's commands in a text: `picom ...` in Markdown and in the
// verdict's line; in a manual page, a line ".B picom ..." with its escapes read.
std::vector<std::string> mends_in(const std::string &text)
{
    std::vector<std::string> mends;
    const std::string command = "picom";
    for (auto line : lines_of(text)) {
        if (line.rfind(".B " + command, 0) == 0) {
            for (auto at = line.find("\\-"); at != std::string::npos; at = line.find("\\-", at)) {
                line.erase(at, 1);
            }
            mends.push_back(line.substr(3));
            continue;
        }
        for (auto open = line.find('`'); open != std::string::npos; open = line.find('`', open + 1)) {
            const auto close = line.find('`', open + 1);
            if (close == std::string::npos) {
                break;
            }
            const std::string span = line.substr(open + 1, close - open - 1);
            if (span.rfind(command, 0) == 0 && std::find(mends.begin(), mends.end(), span) == mends.end()) {
                mends.push_back(span);
            }
            open = close;
        }
    }
    return mends;
}

class BlackWindowMend : public ProgramTest, public ::testing::WithParamInterface<MendCase> {
protected:
    void SetUp() override
    {
        skip_unless_it_draws_here(transparent());
        if (IsSkipped()) {
            return;
        }
        start_desktop(desktop_named("openbox"));
        x().watch_selection(compositor_selection);
    }

    // The verdict's line on transparent, once the tool has judged; the tool
    // and the program then end.
    std::string verdict()
    {
        program_under_test = {.name = "verdict"};
        const TemporaryFolder folder("mend-test");
        program = desktop->start(tools::verdict, {.args = {"transparent", folder.path() + "/picture.png"}});
        const auto line = wait_on_program<std::string>("the verdict", [&]() -> Result<std::string> {
            for (const auto &said : lines_of(program->out())) {
                if (said.rfind("transparent: ", 0) == 0) {
                    return said;
                }
            }
            return not_yet("the tool wrote: " + program->out());
        });
        program->stop();
        EXPECT_TRUE(line) << line.seen();
        return line ? *line : "";
    }
};

TEST_P(BlackWindowMend, MendsItAsWritten)
{
    std::string text;
    if (GetParam().page.empty()) {
        text = verdict();
        EXPECT_NE(text.find("the window shows black"), std::string::npos) << text;
    } else {
        std::ifstream page(std::string(tools::source_folder) + "/" + GetParam().page);
        ASSERT_TRUE(page) << "cannot read " << GetParam().page;
        text.assign(std::istreambuf_iterator<char>(page), {});
    }
    const auto mends = mends_in(text);
    ASSERT_FALSE(mends.empty()) << "no picom command in: " << text;
    for (const auto &mend : mends) {
        SCOPED_TRACE(mend);
        // As a person types it, with a home of its own, the system's
        // configuration alone; the shell waits on what the command put in
        // the background, so that stopping the shell ends it.
        const TemporaryFolder home("mend-home");
        Environment env{{"DISPLAY", desktop->name()}, {"HOME", home.path()}, {"XDG_CONFIG_HOME", std::nullopt}};
        if (!desktop->authority_file().empty()) {
            env["XAUTHORITY"] = desktop->authority_file();
        }
        const auto shell =
            std::make_unique<Process>("/bin/sh", StartOptions{.args = {"-c", mend + "\nwait"}, .env = env});
        const auto taken = x().wait_for_result<std::monostate>(unless_ended(
            *shell, mend, std::string("it took ") + compositor_selection,
            [&] { return x().selection_owned(compositor_selection); },
            std::string("nothing took ") + compositor_selection));
        ASSERT_TRUE(taken) << taken.seen();
        const std::string line = verdict();
        EXPECT_NE(line.find("the window shows what lies beneath ("), std::string::npos) << line;
        shell->stop();
        EXPECT_TRUE(x().wait_for([&] { return !x().selection_owned(compositor_selection); }))
            << "the compositor kept " << compositor_selection;
    }
}

INSTANTIATE_TEST_SUITE_P(, BlackWindowMend,
                         ::testing::Values(MendCase{.name = "InTheVerdictsLine"},
                                           MendCase{.name = "InTheReadme", .page = "README.md"},
                                           MendCase{.name = "InTroubleshooting", .page = "docs/troubleshooting.md"},
                                           MendCase{.name = "InTransparentsManualPage", .page = "man/transparent.1"}),
                         [](const auto &info) { return info.param.name; });

}  // namespace
