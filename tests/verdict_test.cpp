// The verdict that scripts/run gives on a display of the person's own
// (tools/verdict), on desktops of the table standing in for that display:
// the exact line for each thing the display can show, right and wrong, the
// read-back it announces, its picture, and that it leaves none of its own
// windows while the program runs on, until its user closes it.

#include <gtest/gtest.h>

#include "cases.h"
#include "fixture.h"
#include "idle.h"
#include "pictures.h"
#include "platform.h"
#include "temporary_folder.h"
#include "tool_paths.h"
#include "verdicts.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <sstream>

using namespace harness;

namespace {

// A compositing manager that a case starts on its desktop, with its
// arguments, once the window manager runs; and whether the case then stops
// it (SIGSTOP), so that it holds the selection and paints no more.
struct CompositorRun {
    std::string path{};
    std::vector<std::string> args{};
    bool stopped = false;
};

// What a case does to the program's window while the tool judges it.
enum class WindowChange { close, move, unmap };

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
    // What the picture shows at its middle; none: what the compositing
    // manager makes of it (dimmed).
    std::optional<std::uint32_t> picture_middle{};
    std::string program_output{};  // what the program itself writes, passed on
    // Whether the tool and the program are clients that the server holds
    // untrusted, as over ssh -X.
    bool untrusted = false;
    // Whether the tool runs through ssh -Y, so that the server cannot tell the
    // program's client by its process.
    bool through_ssh = false;
    CompositorRun compositor{};
    // Whether a window of the test's own, kept above others, hides the top of
    // the screen (covered_rows rows), so that it hides part of the program's
    // window: HIDDEN in the line stands for how many pixels it hides, RED for
    // how many of the square's it leaves shown.
    bool covered = false;
    // Whether the desktop shows an opaque window of backdrop_colour, the
    // colour that the tool puts beneath transparent's, before the compositing
    // manager starts.
    bool backdrop = false;
    // A line of the tool's on which the case closes, moves or unmaps the
    // program's window, and the other verdicts that are right then, where
    // that may come before the judgement or after it, or the tool judges
    // once more a window that changed while it was judged.
    std::string close_on{};
    WindowChange change = WindowChange::close;
    std::vector<std::string> or_lines{};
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

// The tool waits at most 2 s for a compositing manager; a deadline for its
// whole run, the program's start included, that a loaded machine meets and a
// wait of a minute does not.
constexpr Duration verdict_deadline = 45s;
constexpr unsigned covered_rows = 500;

const CompositorRun picom_run{.path = tools::picom, .args = {"--backend", "xrender", "--config", "/dev/null"}};
CompositorRun picom_with(std::vector<std::string> more, bool stopped = false)
{
    CompositorRun run = picom_run;
    run.args.insert(run.args.end(), more.begin(), more.end());
    run.stopped = stopped;
    return run;
}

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

verdict::Values with_values(verdict::Values values, const verdict::Values &more)
{
    values.insert(values.end(), more.begin(), more.end());
    return values;
}

// glwindow's values where the test's window hides part of it.
verdict::Values hidden_values()
{
    return {{"red", "RED"},
            {"all", "120000"},
            {"rendering", "direct rendering"},
            {"renderer", "RENDERER"},
            {"hidden", "\"coverer\" hides HIDDEN of the 480000 pixels judged"}};
}

// transparent on a desktop whose window manager composites, named as people call it.
VerdictCase compositor_named(const std::string &name, const std::string &desktop, const std::string &manager)
{
    return {.name = "TransparentShowsWhatLiesBeneathUnder" + name,
            .program = &transparent(),
            .desktop = desktop,
            .line = verdict::line("transparent", verdict::shows_beneath,
                                  {{"owner", manager + " owns _NET_WM_CM_S0"}, {"beneath", "52256"}, {"all", "52256"}}),
            .read_back = transparent_read_back,
            .picture = judged_body};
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

std::vector<VerdictCase> plain_rows()
{
    return {{.name = "GlwindowDrawsTheSquare",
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
             .picture_middle = 0x000000}};
}

std::vector<VerdictCase> depth_rows()
{
    return {
        // Every depth: pixels read through the visual's masks.
        {.name = "GlwindowDrawsTheSquareAtDepth16",
         .program = &glwindow(),
         .desktop = "openbox",
         .server = {.xvfb_args = {"-screen", "0", screen_geometry() + "x16"}},
         .line = verdict::line("glwindow", verdict::gl_draws, square_values(120000, "direct rendering")),
         .read_back = "==> reading glwindow's window and the screen over it back once: 1920064 bytes from the X server",
         .picture = glwindow().size,
         .picture_middle = red,
         .program_output = direct_line},
        {.name = "GlwindowDrawsTheSquareAtDepth30",
         .program = &glwindow(),
         .desktop = "openbox",
         .server = {.xvfb_args = {"-screen", "0", screen_geometry() + "x30"}},
         .line = verdict::line("glwindow", verdict::gl_draws, square_values(120000, "direct rendering")),
         .read_back = glwindow_read_back,
         .picture = glwindow().size,
         .picture_middle = red,
         .program_output = direct_line},
        {.name = "TransparentShowsWhatLiesBeneathUnderPicomAtDepth16",
         .program = &transparent(),
         .desktop = "openbox",
         .server = {.xvfb_args = {"-screen", "0", screen_geometry() + "x16"}},
         .line = verdict::line("transparent", verdict::shows_beneath,
                               {{"owner", "picom owns _NET_WM_CM_S0"}, {"beneath", "52256"}, {"all", "52256"}}),
         .read_back = "==> reading the screen under transparent's window back once: 104544 bytes from the X server",
         .picture = judged_body,
         .picture_middle = backdrop_colour,
         .compositor = picom_run}};
}

std::vector<VerdictCase> stopped_compositor_rows()
{
    return {// A compositing manager that holds the selection and paints no more.
            {.name = "GlwindowIsNotShownByAStoppedCompositor",
             .program = &glwindow(),
             .desktop = "openbox",
             .line = verdict::line(
                 "glwindow", verdict::gl_not_shown,
                 {{"alike", "0"},
                  {"shown", "480000"},
                  {"red", "120000"},
                  {"all", "120000"},
                  {"why", "picom owns _NET_WM_CM_S0, and it does not paint the window, or paints it late"}}),
             .read_back = glwindow_read_back,
             .picture = glwindow().size,
             .picture_middle = backdrop_colour,  // the screen as the compositing manager last painted it
             .program_output = direct_line,
             .compositor = picom_with({}, true),
             .backdrop = true},
            {.name = "TransparentIsNotPaintedByAStoppedCompositor",
             .program = &transparent(),
             .desktop = "openbox",
             .line = verdict::line("transparent", verdict::not_painted,
                                   {{"owner", "picom owns _NET_WM_CM_S0"}, {"seconds", "2"}}),
             .compositor = picom_with({}, true)},
            // The screen already of the colour that the tool puts beneath.
            {.name = "TransparentIsNotPaintedByAStoppedCompositorOverTheBackdrop",
             .program = &transparent(),
             .desktop = "openbox",
             .line = verdict::line("transparent", verdict::not_painted,
                                   {{"owner", "picom owns _NET_WM_CM_S0"}, {"seconds", "2"}}),
             .compositor = picom_with({}, true),
             .backdrop = true},
            {.name = "TransparentShowsWhatLiesBeneathUnderPicomOverTheBackdrop",
             .program = &transparent(),
             .desktop = "openbox",
             .line = verdict::line("transparent", verdict::shows_beneath,
                                   {{"owner", "picom owns _NET_WM_CM_S0"}, {"beneath", "52256"}, {"all", "52256"}}),
             .read_back = transparent_read_back,
             .picture = judged_body,
             .compositor = picom_run,
             .backdrop = true},
            // xcompmgr -a leaves the painting to the X server, which paints the body opaque.
            {.name = "TransparentShowsBlackUnderXcompmgrAutomatic",
             .program = &transparent(),
             .desktop = "openbox",
             .line = verdict::line("transparent", verdict::shows_black_composited,
                                   {{"owner", "xcompmgr owns _NET_WM_CM_S0"}}),
             .read_back = transparent_read_back,
             .picture = judged_body,
             .picture_middle = 0x000000,
             .compositor = {.path = tools::xcompmgr, .args = {"-a"}}},
            {.name = "TransparentClosedWhileJudgedUnderXcompmgrAutomatic",
             .program = &transparent(),
             .desktop = "openbox",
             .line = verdict::line("transparent", verdict::window_changed, {{"how", "was closed"}}),
             .compositor = {.path = tools::xcompmgr, .args = {"-a"}},
             .close_on = transparent_read_back,
             .or_lines = {verdict::line("transparent", verdict::shows_black_composited,
                                        {{"owner", "xcompmgr owns _NET_WM_CM_S0"}}),
                          verdict::line("transparent", verdict::window_gone)}}};
}

// The program's window closed, moved or unmapped while a stopped compositing
// manager is awaited.
std::vector<VerdictCase> changed_window_rows()
{
    return {{.name = "TransparentClosedWhileAStoppedCompositorIsAwaited",
             .program = &transparent(),
             .desktop = "openbox",
             .line = verdict::line("transparent", verdict::window_changed, {{"how", "was closed"}}),
             .compositor = picom_with({}, true),
             .close_on = "==> waiting up to 2 s for picom to show the tool's window beside and beneath transparent's",
             .or_lines = {verdict::line("transparent", verdict::window_gone)}},
            {.name = "TransparentMovedWhileAStoppedCompositorIsAwaited",
             .program = &transparent(),
             .desktop = "openbox",
             // Judged again where it moved to, as the tool does with a window that a window manager places late.
             .line = verdict::line("transparent", verdict::not_painted,
                                   {{"owner", "picom owns _NET_WM_CM_S0"}, {"seconds", "2"}}),
             .compositor = picom_with({}, true),
             .close_on = "==> waiting up to 2 s for picom to show the tool's window beside and beneath transparent's",
             .change = WindowChange::move},
            {.name = "TransparentUnmappedWhileAStoppedCompositorIsAwaited",
             .program = &transparent(),
             .desktop = "openbox",
             .line = verdict::line("transparent", verdict::window_changed, {{"how", "was unmapped"}}),
             .compositor = picom_with({}, true),
             .close_on = "==> waiting up to 2 s for picom to show the tool's window beside and beneath transparent's",
             .change = WindowChange::unmap,
             .or_lines = {verdict::line("transparent", verdict::window_unviewable)}}};
}

std::vector<VerdictCase> hidden_rows()
{
    return {// A window of another client over part of glwindow's.
            {.name = "GlwindowPartlyHiddenByAWindow",
             .program = &glwindow(),
             .desktop = "openbox",
             .line = verdict::line("glwindow", verdict::gl_draws_where_shown, hidden_values()),
             .read_back = glwindow_read_back,
             .picture = glwindow().size,
             .picture_middle = red,
             .program_output = direct_line,
             .covered = true},
            {.name = "GlwindowPartlyHiddenByAWindowUnderPicom",
             .program = &glwindow(),
             .desktop = "openbox",
             .line = verdict::line("glwindow", verdict::gl_draws_where_shown, hidden_values()),
             .read_back = glwindow_read_back,
             .picture = glwindow().size,
             .picture_middle = red,
             .program_output = direct_line,
             .compositor = picom_run,
             .covered = true}};
}

// transparent under picom with settings of the person's.
VerdictCase transparent_under_picom_with(const std::string &name, const std::vector<std::string> &settings)
{
    return {.name = "TransparentShowsWhatLiesBeneathUnderPicomWith" + name,
            .program = &transparent(),
            .desktop = "openbox",
            .line = verdict::line("transparent", verdict::shows_beneath,
                                  {{"owner", "picom owns _NET_WM_CM_S0"}, {"beneath", "52256"}, {"all", "52256"}}),
            .read_back = transparent_read_back,
            .picture = judged_body,
            .compositor = picom_with(settings)};
}

std::vector<VerdictCase> compositor_setting_rows()
{
    return {// A compositing manager's settings: dimming, opacity, fading, shadows.
            transparent_under_picom_with("Fading", {"--fading"}),
            transparent_under_picom_with("AnOpacityForOthers", {"--inactive-opacity", "0.8"}),
            transparent_under_picom_with("Shadows", {"--shadow"}),
            {.name = "GlwindowDrawsTheSquareUnderPicomWithFading",
             .program = &glwindow(),
             .desktop = "openbox",
             .line = verdict::line("glwindow", verdict::gl_draws, square_values(120000, "direct rendering")),
             .read_back = glwindow_read_back,
             .picture = glwindow().size,
             .picture_middle = red,
             .program_output = direct_line,
             .compositor = picom_with({"--fading"})},
            {.name = "TransparentShowsWhatLiesBeneathUnderPicomWithDimming",
             .program = &transparent(),
             .desktop = "openbox",
             .line = verdict::line("transparent", verdict::shows_beneath,
                                   {{"owner", "picom owns _NET_WM_CM_S0"}, {"beneath", "52256"}, {"all", "52256"}}),
             .read_back = transparent_read_back,
             .picture = judged_body,
             .compositor = picom_with({"--inactive-dim", "0.3"})},
            {.name = "TransparentShowsWhatLiesBeneathUnderPicomAtHalfOpacity",
             .program = &transparent(),
             .desktop = "openbox",
             .line = verdict::line("transparent", verdict::shows_beneath,
                                   {{"owner", "picom owns _NET_WM_CM_S0"}, {"beneath", "52256"}, {"all", "52256"}}),
             .read_back = transparent_read_back,
             .picture = judged_body,
             .compositor = picom_with({"--active-opacity", "0.5"})},
            {.name = "GlwindowShownAtHalfOpacityByPicom",
             .program = &glwindow(),
             .desktop = "openbox",
             .line = verdict::line(
                 "glwindow", verdict::gl_draws_faded,
                 with_values(square_values(120000, "direct rendering"), {{"manager", "picom"}, {"percent", "50"}})),
             .read_back = glwindow_read_back,
             .picture = glwindow().size,
             .picture_middle = red,
             .program_output = direct_line,
             .compositor = picom_with({"--active-opacity", "0.5"})}};
}

std::vector<VerdictCase> named_compositor_rows()
{
    return {// The compositing manager by its own name.
            compositor_named("Xfwm4", "xfwm4", "xfwm4"), compositor_named("Kwin", "kwin-x11", "KWin"),
            compositor_named("Mutter", "gnome-x11", "mutter")};
}

std::vector<VerdictCase> remote_rows()
{
    return {// Through ssh's forwarding the server cannot tell the program's client by its process.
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
            // glwindow's window alone, where the screen cannot be read.
            {.name = "GlwindowIsJudgedInItsWindowOnXwayland",
             .program = &glwindow(),
             .desktop = "weston",
             .env = {{"WAYLAND_DISPLAY", std::nullopt}, {"XDG_SESSION_TYPE", "wayland"}},
             .line = verdict::line("glwindow", verdict::gl_draws_on_xwayland,
                                   with_values(square_values(120000, "direct rendering"),
                                               {{"session", ", in a Wayland session (XDG_SESSION_TYPE=wayland)"}})),
             .read_back = "==> reading glwindow's window back once: 1920032 bytes from the X server",
             .picture = glwindow().size,
             .picture_middle = red,
             .program_output = direct_line},
            // Nor where the server hides its clients and windows from the tool.
            {.name = "TransparentIsNotJudgedOverUntrustedForwarding",
             .program = &transparent(),
             .desktop = "openbox",
             .line = verdict::line("transparent", verdict::windows_hidden, {{"missing", "X-Resource and XFIXES"}}),
             .untrusted = true}};
}

std::vector<VerdictCase> rows()
{
    std::vector<VerdictCase> all;
    for (auto part : {plain_rows(), depth_rows(), stopped_compositor_rows(), changed_window_rows(), hidden_rows(),
                      compositor_setting_rows(), named_compositor_rows(), remote_rows()}) {
        std::move(part.begin(), part.end(), std::back_inserter(all));
    }
    return all;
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
        if (row.backdrop) {
            desktop->show_backdrop();
        }
        if (!row.compositor.path.empty()) {
            ASSERT_NO_FATAL_FAILURE(start_compositor(row.compositor));
        }
        if (row.covered) {
            ASSERT_NO_FATAL_FAILURE(cover_the_top());
        }
    }

    void TearDown() override
    {
        if (compositor && GetParam().compositor.stopped) {
            compositor->kill(SIGCONT);  // so that it ends with the desktop
        }
        ProgramTest::TearDown();
    }

    // Starts the compositing manager and waits until it owns the selection and
    // redirects the windows: the screen is then what it paints. Stops it there
    // where the case says so.
    void start_compositor(const CompositorRun &run)
    {
        compositor = desktop->start(run.path, {.args = run.args});
        const auto ready = wait_for_result<bool>([&]() -> Result<bool> {
            if (!compositor->running()) {
                return never(run.path + " ended: " + compositor->err());
            }
            if (!x().selection_owned("_NET_WM_CM_S0")) {
                return not_yet("it does not own _NET_WM_CM_S0");
            }
            return redirected(x()) ? Result<bool>(true) : not_yet("it does not redirect the windows");
        });
        ASSERT_TRUE(ready) << ready.seen();
        if (run.stopped) {
            // Stopped in its event wait, not while it holds the server grabbed.
            const auto idle = wait_idle(*compositor, x().display());
            ASSERT_TRUE(idle) << idle.seen();
            compositor->kill(SIGSTOP);
        }
    }

    // Whether the windows on the root are redirected: only then can a new
    // window's pixmap be named (XCompositeNameWindowPixmap).
    static bool redirected(const Connection &x)
    {
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        const Window probe = XCreateWindow(x.display(), x.root(), -10, -10, 1, 1, 0, CopyFromParent, InputOutput,
                                           CopyFromParent, CWOverrideRedirect, &attributes);
        XMapWindow(x.display(), probe);
        bool named = false;
        {
            const ErrorTrap trap(x);  // BadMatch where it is not redirected
            const Pixmap pixmap = XCompositeNameWindowPixmap(x.display(), probe);
            x.sync();
            named = trap.error().empty();
            if (named) {
                XFreePixmap(x.display(), pixmap);
            }
        }
        XDestroyWindow(x.display(), probe);
        x.sync();
        return named;
    }

    // A window of the test's own, "coverer", managed and kept above others
    // (_NET_WM_STATE_ABOVE), over the top covered_rows rows of the screen.
    void cover_the_top()
    {
        Display *display = x().display();
        coverer = XCreateSimpleWindow(display, x().root(), 0, 0, screen_size.width, covered_rows, 0, 0, 0x808080);
        XStoreName(display, coverer, "coverer");
        XSizeHints hints{};
        hints.flags = USPosition | USSize;
        XSetWMNormalHints(display, coverer, &hints);
        const Atom above = x().atom("_NET_WM_STATE_ABOVE");
        XChangeProperty(display, coverer, x().atom("_NET_WM_STATE"), XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char *>(&above), 1);
        XMapWindow(display, coverer);
        ASSERT_TRUE(x().wait_for([&] { return x().viewable(coverer) && x().in_normal_state(coverer); }))
            << "the window manager did not show the covering window";
        desktop->settle();
    }

    // The box that the covering window's frame covers on the root.
    Box coverer_box() const
    {
        Window frame = coverer;
        for (Window parent = x().parent_of(frame); parent != None && parent != x().root();
             parent = x().parent_of(frame)) {
            frame = parent;
        }
        XWindowAttributes attributes;
        x().attributes(frame, &attributes);
        return {.left = attributes.x,
                .top = attributes.y,
                .right = attributes.x + attributes.width + 2 * attributes.border_width - 1,
                .bottom = attributes.y + attributes.height + 2 * attributes.border_width - 1};
    }

    // The line with HIDDEN and RED in place, from where the covering window
    // and the program's window are.
    std::string with_hidden(std::string line, Window window) const
    {
        if (line.find("HIDDEN") == std::string::npos) {
            return line;
        }
        const Box cover = coverer_box();
        const Point corner = x().root_position(window, {});
        std::size_t hidden = 0, red_shown = 0;
        const Box square = square_in(glwindow().size, glwindow().size.height);
        for (int y = 0; y < static_cast<int>(glwindow().size.height); ++y) {
            for (int column = 0; column < static_cast<int>(glwindow().size.width); ++column) {
                const bool covered = cover.contains(corner.x + column, corner.y + y);
                hidden += covered ? 1 : 0;
                red_shown += !covered && square.contains(column, y) ? 1 : 0;
            }
        }
        line.replace(line.find("HIDDEN"), 6, std::to_string(hidden));
        line.replace(line.find("RED"), 3, std::to_string(red_shown));
        return line;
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

    // What the tool has written up to a line that starts with `last`: the
    // one that leaves the program running, or one on which the case acts.
    Result<std::vector<std::string>> judged(const std::string &last) const
    {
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
    // The program's window while the tool runs: that of the tool's child.
    Result<Window> window_of_child() const;

    std::unique_ptr<Process> compositor;
    Window coverer = None;
};

Result<Window> VerdictOnDisplay::window_of_child() const
{
    const auto child = wait_for_child(*program);
    if (!child) {
        return never(child.seen());
    }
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
    // The program is the tool's child, which the tool's own end ends too.
    return window_of_child();
}

void expect_picture(const std::string &path, const VerdictCase &row)
{
    const Image picture = read_png(path);
    ASSERT_EQ((Size{.width = static_cast<unsigned>(picture.width), .height = static_cast<unsigned>(picture.height)}),
              row.picture);
    const std::uint32_t middle = picture.at(picture.width / 2, picture.height / 2);
    EXPECT_TRUE(!row.picture_middle || colours_near(middle, *row.picture_middle))
        << std::hex << "the picture shows 0x" << middle;
}

// The verdict lines among the tool's lines: those about the program.
std::vector<std::string> verdicts_among(const std::vector<std::string> &lines, const Program &program)
{
    const std::string about = program.name + ": ";
    std::vector<std::string> verdicts;
    std::copy_if(lines.begin(), lines.end(), std::back_inserter(verdicts),
                 [&](const auto &line) { return line.rfind(about, 0) == 0; });
    return verdicts;
}

TEST_P(VerdictOnDisplay, SaysWhatTheDisplayShowsAndLeavesNothingBehind)
{
    const auto &row = GetParam();
    const auto before = x().top_levels();
    // The clients that were there before, whose windows (a window manager's
    // own, made as it pleases) are not the tool's nor the program's.
    const auto earlier_clients = x().client_bases();
    const XID mask = x().resource_mask();
    const TemporaryFolder folder("verdict-test");
    // Written as it is named, signs and all.
    const std::string picture = folder.path() + "/-picture %d[0].png";
    const auto started = Clock::now();
    start_verdict(picture);
    if (!row.close_on.empty()) {
        // The program's window changed while the tool judges it; closed, the
        // tool ends with the program.
        const auto cue = judged(row.close_on);
        ASSERT_TRUE(cue) << cue.seen();
        const auto window = window_of_child();
        ASSERT_TRUE(window) << window.seen();
        if (row.change == WindowChange::move) {
            // Its frame, moved by the test's own connection, as a window manager would.
            Window frame = *window;
            for (Window parent = x().parent_of(frame); parent != None && parent != x().root();
                 parent = x().parent_of(frame)) {
                frame = parent;
            }
            const Point corner = x().root_position(frame, {});
            XMoveWindow(x().display(), frame, corner.x + 40, corner.y + 40);
            x().sync();
        } else if (row.change == WindowChange::unmap) {
            XUnmapWindow(x().display(), *window);
            x().sync();
        }
        if (row.change != WindowChange::close) {
            const auto said = judged("==> " + row.program->name + " runs on: ");
            ASSERT_TRUE(said) << said.seen();
        }
        send_close_request(x(), *window);
        EXPECT_EQ(program->wait_exit(), exited_with(0));
        const auto verdicts = verdicts_among(lines_of(program->out()), *row.program);
        ASSERT_EQ(verdicts.size(), 1u) << program->out();
        EXPECT_TRUE(verdicts.front() == row.line ||
                    std::find(row.or_lines.begin(), row.or_lines.end(), verdicts.front()) != row.or_lines.end())
            << verdicts.front();
    } else {
        const auto said = judged("==> " + row.program->name + " runs on: ");
        ASSERT_TRUE(said) << said.seen();
        const std::chrono::duration<double> took = Clock::now() - started;
        EXPECT_LT(took, verdict_deadline) << "the verdict came " << took.count() << " s after the tool's start";
        // The program runs on until its user closes it, with no window of the
        // tool's own beside its own.
        const auto window = program_window();
        ASSERT_TRUE(window) << window.seen();
        // One line about the program, the verdict; and what the read-back costs, and where the picture is.
        const std::string expected = with_hidden(with_renderer(row.line, *desktop, row.env), *window);
        EXPECT_EQ(verdicts_among(*said, *row.program), std::vector<std::string>{expected});
        const bool pictured = row.picture.width > 0;
        for (const auto &line : {row.read_back, pictured ? "==> the picture of what was judged: " + picture
                                                         : "==> no picture: nothing of the screen could be read"}) {
            EXPECT_TRUE(line.empty() || std::find(said->begin(), said->end(), line) != said->end())
                << "no line \"" << line << "\"";
        }
        if (pictured) {
            ASSERT_NO_FATAL_FAILURE(expect_picture(picture, row));
        }
        // The tool then ends with the program's status, having passed on what it wrote.
        send_close_request(x(), *window);
        EXPECT_EQ(program->wait_exit(), exited_with(0));
        EXPECT_EQ(program->out().substr(program->out().size() - row.program_output.size()), row.program_output);
    }
    EXPECT_EQ(program->err(), "");
    // No window on the root that was not there before, of a client that was
    // not: neither the tool's nor the program's.
    std::vector<Window> left;
    EXPECT_TRUE(x().wait_for([&] {
        left.clear();
        for (Window window : x().top_levels()) {
            if (std::find(before.begin(), before.end(), window) == before.end() &&
                earlier_clients.count(window & ~mask) == 0) {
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

// What the verdict makes of pictures of the tests' own: each threshold with
// a picture on either side of it.

constexpr Size window_size{.width = 800, .height = 600};

WindowPixels filled(Size size, std::uint32_t colour)
{
    return {.size = size,
            .rgb = std::vector<std::uint32_t>(static_cast<std::size_t>(size.width) * size.height, colour)};
}

void paint(WindowPixels &pixels, const Box &box, std::uint32_t colour)
{
    for (int y = box.top; y <= box.bottom; ++y) {
        for (int x = box.left; x <= box.right; ++x) {
            pixels.rgb[static_cast<std::size_t>(y) * pixels.size.width + x] = colour;
        }
    }
}

// glwindow's square where its window is its own size: the middle half.
const Box square_box{.left = 200, .top = 150, .right = 599, .bottom = 449};

struct SquarePicture {
    std::string name{};
    std::function<void(WindowPixels &)> draw{};
    bool exact = false;
    bool black = false;
    std::size_t red = 0;  // of the square's 120000 pixels
};
void PrintTo(const SquarePicture &row, std::ostream *out)
{
    *out << row.name;
}

class VerdictOfASquare : public ::testing::TestWithParam<SquarePicture> {};

TEST_P(VerdictOfASquare, IsExactOnlyForTheSquare)
{
    const auto &row = GetParam();
    verdict::Seen seen{.pixels = filled(window_size, 0)};
    row.draw(seen.pixels);
    const auto square = verdict::judge_square(seen, Sizing::by_window_manager);
    EXPECT_EQ(square.exact.has_value(), row.exact) << square.seen;
    EXPECT_EQ(square.black, row.black);
    EXPECT_EQ(square.red, row.red);
    EXPECT_EQ(square.of, 120000u);
}

INSTANTIATE_TEST_SUITE_P(
    , VerdictOfASquare,
    ::testing::Values(
        SquarePicture{.name = "TheSquare",
                      .draw = [](WindowPixels &p) { paint(p, square_box, red); },
                      .exact = true,
                      .red = 120000},
        SquarePicture{
            .name = "OnePixelOff",
            .draw = [](WindowPixels &p) { paint(p, {.left = 201, .top = 150, .right = 600, .bottom = 449}, red); },
            .red = 119700},
        SquarePicture{.name = "OnePixelMissing",
                      .draw =
                          [](WindowPixels &p) {
                              paint(p, square_box, red);
                              paint(p, {.left = 300, .top = 300, .right = 300, .bottom = 300}, 0);
                          },
                      .red = 119999},
        SquarePicture{
            .name = "PartlyDrawn",
            .draw = [](WindowPixels &p) { paint(p, {.left = 200, .top = 150, .right = 599, .bottom = 299}, red); },
            .red = 60000},
        // One level off red is not red: no "120000 of 120000 pixels red".
        SquarePicture{.name = "OffRed", .draw = [](WindowPixels &p) { paint(p, square_box, 0xfe0000); }},
        // A square of another colour is drawn, wrongly: not "GL draws nothing".
        SquarePicture{.name = "AWrongSquareOnBlack", .draw = [](WindowPixels &p) { paint(p, square_box, 0x00ff00); }},
        SquarePicture{.name = "Black", .draw = [](WindowPixels &) {}, .black = true},
        SquarePicture{
            .name = "OneStrayPixelOnBlack",
            .draw = [](WindowPixels &p) { paint(p, {.left = 10, .top = 10, .right = 10, .bottom = 10}, red); }}),
    [](const auto &info) { return info.param.name; });

// Where another window hides part of the window, the square is judged on the rest.
TEST(VerdictOfAPartlyHiddenSquare, IsJudgedWhereNothingHidesIt)
{
    verdict::Seen seen{.pixels = filled(window_size, 0)};
    paint(seen.pixels, square_box, red);
    seen.hidden.assign(seen.pixels.rgb.size(), false);
    // The top 200 rows hidden, and showing another window's grey.
    paint(seen.pixels, {.left = 0, .top = 0, .right = 799, .bottom = 199}, 0x808080);
    std::fill_n(seen.hidden.begin(), 800 * 200, true);
    const auto square = verdict::judge_square(seen, Sizing::by_window_manager);
    EXPECT_TRUE(square.exact) << square.seen;
    EXPECT_EQ(square.red, 100000u);
    EXPECT_EQ(square.of, 100000u);
}

// A level of a colour, `by` steps up in every channel.
std::uint32_t brighter(std::uint32_t colour, int by)
{
    std::uint32_t result = 0;
    for (int shift : {16, 8, 0}) {
        result |= static_cast<std::uint32_t>(std::min(static_cast<int>((colour >> shift) & 0xff) + by, 255)) << shift;
    }
    return result;
}

// A colour at a percentage of its brightness.
std::uint32_t shaded(std::uint32_t colour, int percent)
{
    std::uint32_t result = 0;
    for (int shift : {16, 8, 0}) {
        result |= static_cast<std::uint32_t>(std::lround(((colour >> shift) & 0xff) * percent / 100.0)) << shift;
    }
    return result;
}

constexpr Size body_size{.width = 284, .height = 184};
constexpr std::size_t body_pixels = std::size_t{284} * 184;

verdict::BodySeen body_showing(const std::function<void(WindowPixels &)> &draw)
{
    verdict::Seen seen{.pixels = filled(body_size, backdrop_colour)};
    draw(seen.pixels);
    return verdict::judge_body(seen, backdrop_colour);
}

TEST(VerdictOfABody, ShowsWhatLiesBeneathOnlyWhereEveryPixelDoes)
{
    EXPECT_EQ(body_showing([](WindowPixels &) {}).beneath, body_pixels);
    const auto one_off = body_showing([](WindowPixels &p) { p.rgb[1000] = 0x808080; });
    EXPECT_EQ(one_off.beneath, body_pixels - 1);
    EXPECT_EQ(one_off.other, 0x808080u);
}

// The colour tolerance: a backdrop off by it shows what lies beneath; one
// level more does not.
TEST(VerdictOfABody, TakesABackdropWithinTheColourTolerance)
{
    EXPECT_EQ(body_showing([](WindowPixels &p) {
                  std::fill(p.rgb.begin(), p.rgb.end(), brighter(backdrop_colour, colour_tolerance));
              }).beneath,
              body_pixels);
    const auto beyond = body_showing([](WindowPixels &p) {
        std::fill(p.rgb.begin(), p.rgb.end(), brighter(backdrop_colour, colour_tolerance + 1));
    });
    EXPECT_EQ(beyond.beneath, 0u);
    EXPECT_FALSE(beyond.percent);
}

TEST(VerdictOfABody, ShowsBlackOnlyWhereEveryPixelIsBlack)
{
    EXPECT_EQ(body_showing([](WindowPixels &p) { std::fill(p.rgb.begin(), p.rgb.end(), 0); }).black, body_pixels);
    const auto one_not = body_showing([](WindowPixels &p) {
        std::fill(p.rgb.begin(), p.rgb.end(), 0);
        p.rgb[1000] = 0x808080;
    });
    EXPECT_EQ(one_not.black, body_pixels - 1);
}

// A compositing manager's dimming: the body in one shade of what lies beneath.
TEST(VerdictOfABody, TellsADimmedBodyByItsShade)
{
    const auto dimmed =
        body_showing([](WindowPixels &p) { std::fill(p.rgb.begin(), p.rgb.end(), shaded(backdrop_colour, 70)); });
    EXPECT_EQ(dimmed.percent, 70);
    EXPECT_EQ(verdict::shade_of(shaded(backdrop_colour, verdict::darkest_shade), backdrop_colour),
              verdict::darkest_shade);
    EXPECT_EQ(verdict::shade_of(shaded(backdrop_colour, verdict::darkest_shade - 5), backdrop_colour), std::nullopt);
    // Part dimmed, part not: in part, with no shade.
    EXPECT_FALSE(
        body_showing([](WindowPixels &p) { std::fill_n(p.rgb.begin(), 1000, shaded(backdrop_colour, 70)); }).percent);
}

// The inset: a frame's shadow as wide as it is left out; one pixel wider is judged.
TEST(VerdictOfABody, LeavesOutTheInsetAndNoMore)
{
    const Box window{.left = 0, .top = 0, .right = 299, .bottom = 199};
    for (const int shadow : {verdict::inset, verdict::inset + 1}) {
        WindowPixels screen = filled({.width = 300, .height = 200}, 0x202020);
        paint(screen, {.left = shadow, .top = shadow, .right = 299 - shadow, .bottom = 199 - shadow}, backdrop_colour);
        const Box body = verdict::body_of(window);
        verdict::Seen seen{.pixels = filled(body_size, 0)};
        ASSERT_EQ((Size{.width = static_cast<unsigned>(body.right - body.left + 1),
                        .height = static_cast<unsigned>(body.bottom - body.top + 1)}),
                  body_size);
        for (int y = body.top; y <= body.bottom; ++y) {
            for (int x = body.left; x <= body.right; ++x) {
                seen.pixels.rgb[static_cast<std::size_t>(y - body.top) * body_size.width + (x - body.left)] =
                    screen.rgb[static_cast<std::size_t>(y) * 300 + x];
            }
        }
        const auto judged = verdict::judge_body(seen, backdrop_colour);
        EXPECT_EQ(judged.beneath == judged.of, shadow == verdict::inset) << "a shadow " << shadow << " pixels wide";
    }
}

// The screen against the window: alike within the colour tolerance, mixed
// in one proportion with one colour beneath, or neither.
TEST(VerdictOfTheScreen, TellsAlikeTranslucentAndStale)
{
    verdict::Seen seen{.pixels = filled(window_size, 0)};
    paint(seen.pixels, square_box, red);
    const auto &window = seen.pixels.rgb;
    std::vector<std::uint32_t> screen(window.size());
    std::transform(window.begin(), window.end(), screen.begin(),
                   [](std::uint32_t p) { return brighter(p, colour_tolerance); });
    EXPECT_EQ(verdict::compare_screen(seen, screen).alike, window.size());
    std::transform(window.begin(), window.end(), screen.begin(),
                   [](std::uint32_t p) { return brighter(p, colour_tolerance + 1); });
    EXPECT_EQ(verdict::compare_screen(seen, screen).alike, 0u);
    // Half the window's colour over half of backdrop_colour's.
    std::transform(window.begin(), window.end(), screen.begin(), [](std::uint32_t p) {
        std::uint32_t mixed = 0;
        for (int shift : {16, 8, 0}) {
            mixed |= static_cast<std::uint32_t>(
                         std::lround((((p >> shift) & 0xff) + ((backdrop_colour >> shift) & 0xff)) / 2.0))
                     << shift;
        }
        return mixed;
    });
    const auto translucent = verdict::compare_screen(seen, screen);
    EXPECT_EQ(translucent.percent, 50);
    // What the screen showed before the window came.
    std::fill(screen.begin(), screen.end(), 0x808080);
    const auto stale = verdict::compare_screen(seen, screen);
    EXPECT_EQ(stale.alike, 0u);
    EXPECT_FALSE(stale.percent);
}

// What hides a window is named, with how many pixels: another window, the
// edge of the screen, a screen smaller than the window.
struct HidingCase {
    std::string name{};
    Box window{};
    Size screen{};
    std::vector<verdict::WindowAbove> above{};
    std::string said{};
    std::size_t hidden = 0;
};
void PrintTo(const HidingCase &row, std::ostream *out)
{
    *out << row.name;
}

class VerdictOfWhatHides : public ::testing::TestWithParam<HidingCase> {};

TEST_P(VerdictOfWhatHides, NamesItAndCountsItsPixels)
{
    const auto &row = GetParam();
    const auto hiding = verdict::hiding_of(row.window, row.window, row.screen, row.above);
    EXPECT_EQ(hiding.said, row.said);
    EXPECT_EQ(static_cast<std::size_t>(std::count(hiding.hidden.begin(), hiding.hidden.end(), true)), row.hidden);
}

const Box window_at_100{.left = 100, .top = 100, .right = 899, .bottom = 699};

INSTANTIATE_TEST_SUITE_P(
    , VerdictOfWhatHides,
    ::testing::Values(
        HidingCase{.name = "Nothing", .window = window_at_100, .screen = screen_size},
        HidingCase{.name = "AWindowOverPartOfIt",
                   .window = window_at_100,
                   .screen = screen_size,
                   .above = {{.box = {.left = 0, .top = 0, .right = 1279, .bottom = 199}, .name = "\"xterm\""},
                             {.box = {.left = 1000, .top = 0, .right = 1279, .bottom = 1023}, .name = "\"apart\""}},
                   .said = "\"xterm\" hides 80000 of the 480000 pixels judged",
                   .hidden = 80000},
        HidingCase{.name = "OffTheScreen",
                   .window = {.left = 1000, .top = 100, .right = 1799, .bottom = 699},
                   .screen = screen_size,
                   .said = "312000 of the 480000 pixels judged lie off the screen",
                   .hidden = 312000},
        HidingCase{.name = "AScreenSmallerThanTheWindow",
                   .window = {.left = 0, .top = 0, .right = 799, .bottom = 599},
                   .screen = {.width = 640, .height = 480},
                   .said = "the screen, 640 x 480, is smaller than the window, 800 x 600: 172800 of the 480000 "
                           "pixels judged lie off it",
                   .hidden = 172800}),
    [](const auto &info) { return info.param.name; });

// The window beneath as a compositing manager may show it: as it is,
// dimmed, or translucent over what was there; not another colour.
TEST(VerdictOfTheWindowBeneath, IsSeenAsItIsDimmedOrTranslucent)
{
    constexpr std::uint32_t under = 0x808080;
    EXPECT_TRUE(verdict::shows_colour(backdrop_colour, backdrop_colour, under));
    EXPECT_TRUE(verdict::shows_colour(shaded(backdrop_colour, 70), backdrop_colour, under));
    std::uint32_t translucent = 0;
    for (int shift : {16, 8, 0}) {
        translucent |= static_cast<std::uint32_t>(
                           std::lround(0.8 * ((backdrop_colour >> shift) & 0xff) + 0.2 * ((under >> shift) & 0xff)))
                       << shift;
    }
    EXPECT_TRUE(verdict::shows_colour(translucent, backdrop_colour, under));
    EXPECT_FALSE(verdict::shows_colour(under, backdrop_colour, under));
    EXPECT_FALSE(verdict::shows_colour(0xcc9933, backdrop_colour, under));
}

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
