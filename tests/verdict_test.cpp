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
#include "verdicts.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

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
constexpr char glwindow_read_back[] =
    "==> reading glwindow's window and the screen over it back once: 3840064 bytes from the X server";
constexpr char transparent_read_back[] =
    "==> reading the screen under transparent's window back once: 209056 bytes from the X server";
// transparent's body within 8 pixels of each edge.
constexpr Size judged_body{.width = 284, .height = 184};

// The sanitizer build preloads Mesa's GLX library and its software driver
// into every program that the tests start, the X server included: Xvfb then
// draws indirect contexts itself, through llvmpipe, as it draws none without.
constexpr bool server_draws_indirect_gl = tools::sanitizer_preload[0] != '\0';

// The values of glwindow's verdicts: so many of the square's 120000 pixels
// red, under the rendering named; RENDERER stands for the renderer.
verdict::Values square_values(int red_pixels, const std::string &rendering)
{
    return {{"red", std::to_string(red_pixels)}, {"all", "120000"}, {"rendering", rendering}, {"renderer", "RENDERER"}};
}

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
        row.line = verdict::line("glwindow", verdict::gl_draws, square_values(120000, "indirect rendering"));
        row.picture_middle = red;
    } else {
        row.name = "GlwindowStaysBlackUnderIndirectRendering";
        row.line = verdict::line("glwindow", verdict::gl_draws_nothing, square_values(0, "indirect rendering"));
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
         .line = verdict::line("glwindow", verdict::gl_draws, square_values(120000, "direct rendering")),
         .read_back = glwindow_read_back,
         .picture = glwindow().size,
         .picture_middle = red,
         .program_output = direct_line},
        indirect_rendering_row(),
        {.name = "TransparentShowsWhatLiesBeneathUnderPicom",
         .program = &transparent(),
         .desktop = "openbox-picom",
         .line = verdict::line("transparent", verdict::shows_beneath,
                               {{"owner", "picom owns _NET_WM_CM_S0"}, {"beneath", "52256"}, {"all", "52256"}}),
         .read_back = transparent_read_back,
         .picture = judged_body,
         .picture_middle = backdrop_colour},
        {.name = "TransparentShowsBlackWithoutACompositor",
         .program = &transparent(),
         .desktop = "openbox",
         .line = verdict::line("transparent", verdict::shows_black,
                               {{"owner", "no compositing manager owns _NET_WM_CM_S0"}}),
         .read_back = transparent_read_back,
         .picture = judged_body,
         .picture_middle = 0x000000},
        // Through ssh's forwarding the server cannot tell the program's client by its process.
        {.name = "GlwindowDrawsTheSquareOverSshY",
         .program = &glwindow(),
         .desktop = "ssh-y",
         .line = verdict::line("glwindow", verdict::gl_draws, square_values(120000, "direct rendering")),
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
         .line = verdict::line("transparent", verdict::on_xwayland,
                               {{"session", ", in a Wayland session (XDG_SESSION_TYPE=wayland)"},
                                {"owner", "Weston WM owns _NET_WM_CM_S0"}})},
        // Nor where the server hides its clients and windows from the tool.
        {.name = "TransparentIsNotJudgedOverUntrustedForwarding",
         .program = &transparent(),
         .desktop = "openbox",
         .server = {.require_cookie = true},
         .line = verdict::line("transparent", verdict::windows_hidden, {{"missing", "X-Resource and XFIXES"}}),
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
    const std::string picture = folder.path() + "/picture.png";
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

// The rows of the verdicts' table in docs/troubleshooting.md: the first cell
// of each line of the table under "## The verdicts of scripts/run".
std::set<std::string> verdict_rows_of(const std::string &page)
{
    std::set<std::string> rows;
    std::istringstream lines(page);
    bool in_section = false;
    for (std::string text; std::getline(lines, text);) {
        if (text.rfind("## ", 0) == 0) {
            in_section = text == "## The verdicts of scripts/run";
        } else if (in_section && text.rfind("| ", 0) == 0) {
            rows.insert(text.substr(2, text.find(" |", 2) - 2));
        }
    }
    return rows;
}

// The rows that the verdicts name and the page has not.
std::set<std::string> rows_missing_from(const std::string &page)
{
    const auto rows = verdict_rows_of(page);
    std::set<std::string> missing;
    for (const auto *verdict : verdict::every_verdict) {
        if (rows.count(std::string(verdict->row)) == 0) {
            missing.emplace(verdict->row);
        }
    }
    return missing;
}

TEST(VerdictRows, EveryVerdictHasItsRowInTroubleshooting)
{
    std::ifstream file(tools::troubleshooting_page);
    ASSERT_TRUE(file) << "cannot read " << tools::troubleshooting_page;
    std::ostringstream page;
    page << file.rdbuf();
    EXPECT_EQ(rows_missing_from(page.str()), std::set<std::string>{});
}

// The check finds a row that the page lacks: every row but "GL draws", and
// "GL draws" elsewhere, outside the verdicts' table.
TEST(VerdictRows, TheCheckFindsARowThatThePageLacks)
{
    std::string page =
        "| GL draws | in another table |\n\n## The verdicts of scripts/run\n\n| row | meaning |\n|---|---|\n";
    for (const auto *verdict : verdict::every_verdict) {
        if (verdict->row != "GL draws") {
            page += "| " + std::string(verdict->row) + " | what it means |\n";
        }
    }
    page += "\n## Over ssh\n\n| GL draws | after the table |\n";
    EXPECT_EQ(rows_missing_from(page), std::set<std::string>{"GL draws"});
}

}  // namespace
