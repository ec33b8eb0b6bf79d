// Both programs on every row of the harness's table of desktops (desktops()
// in harness/desktop_table.cpp), each case named after its desktop.

#include <gtest/gtest.h>

#include "cases.h"
#include "display_numbers.h"
#include "failure.h"
#include "fixture.h"
#include "temporary_folder.h"
#include "tool_paths.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

using namespace harness;

namespace {

// How a case that meets a fault the desktop is known for (its row's
// may_leave_unshown) begins its skip, which scripts/soak tells apart.
constexpr char known_fault[] = "the desktop's known fault: ";

// The rows of a table of desktops, for a case's parameter.
std::vector<const DesktopDescription *> rows_of(const std::vector<DesktopDescription> &table)
{
    std::vector<const DesktopDescription *> rows;
    rows.reserve(table.size());
    for (const auto &description : table) {
        rows.push_back(&description);
    }
    return rows;
}

std::vector<const DesktopDescription *> every_desktop()
{
    return rows_of(desktops());
}

// Desktops of this test's own, on X servers that lack what one of the
// programs needs, with openbox: each says that the program is meant not to
// start there, and what it says then. Its case on the desktop checks that
// line; its other cases skip at once, and the other program's run.
ServerSetup without_extension(const ServerSetup &setup, const std::string &extension)
{
    ServerSetup without = setup;
    without.options.xvfb_args.insert(without.options.xvfb_args.end(), {"-extension", extension});
    return without;
}
std::unique_ptr<XServer> start_xvfb_without_glx(const ServerSetup &setup)
{
    return start_xvfb(without_extension(setup, "GLX"));
}
std::unique_ptr<XServer> start_xvfb_without_composite(const ServerSetup &setup)
{
    return start_xvfb(without_extension(setup, "Composite"));
}
constexpr Tool xvfb_tools[]{{.name = "Xvfb", .path = tools::xvfb}};

std::vector<const DesktopDescription *> lacking_desktops()
{
    static const std::vector<DesktopDescription> lacking{
        {.name = "openbox-without-glx",
         .server = {.start = start_xvfb_without_glx, .tools = xvfb_tools},
         .companions = desktop_named("openbox").companions,
         .reparents = true,
         .refuses = {.glwindow = "glwindow: no GLX extension on display \"*\""}},
        // Without Composite, Xvfb offers no depth-32 visual.
        {.name = "openbox-without-composite",
         .server = {.start = start_xvfb_without_composite, .tools = xvfb_tools},
         .companions = desktop_named("openbox").companions,
         .reparents = true,
         .refuses = {.transparent = "transparent: no depth-32 TrueColor visual on display \"*\""}},
    };
    return rows_of(lacking);
}

// A desktop of the table, with an opaque coloured window beneath the
// program's, or the desktop's own background of that colour.
class OnDesktop : public ProgramTest {
protected:
    void start_desktop_of(const DesktopDescription &description)
    {
        if (auto ready = runs_here(description); !ready) {
            GTEST_SKIP() << ready.seen();
        }
        start_desktop(description);
        desktop->show_backdrop();
    }

    // Starts the program and waits for its first frame, under the window
    // manager's management where the desktop has one (in its frame, or in
    // its list of clients), and for the desktop to settle.
    void launch_on_desktop(const Program &program_to_start)
    {
        ASSERT_NO_FATAL_FAILURE(launch(program_to_start));
        if (IsSkipped()) {
            return;
        }
        const auto &description = desktop->description();
        const bool managed = description.reparents || std::holds_alternative<CloseCommand>(description.close);
        const auto taken = wait_on_program(
            "the window manager took its window",
            [&] {
                if (description.reparents) {
                    return x().parent_of(window) != x().root();
                }
                auto clients = x().client_list();
                return !managed || std::find(clients.begin(), clients.end(), window) != clients.end();
            },
            "never taken under management");
        if (!taken && left_unshown()) {
            GTEST_SKIP() << known_fault << "never taken under management: " << description.quirks.may_leave_unshown;
        }
        ASSERT_TRUE(taken) << taken.seen();
        desktop->settle();
    }

    // Whether the program's window meets the fault that the desktop is known
    // for: mapped by its X window manager, viewable, and yet not shown.
    bool left_unshown() const
    {
        return !desktop->description().quirks.may_leave_unshown.empty() && x().in_normal_state(window) &&
               x().viewable(window);
    }
};

class ProgramOnDesktop : public OnDesktop, public ::testing::WithParamInterface<const DesktopDescription *> {
protected:
    void SetUp() override { start_desktop_of(*GetParam()); }
};

std::string desktop_name(const ::testing::TestParamInfo<const DesktopDescription *> &info)
{
    return case_name(*info.param);
}

// --- glwindow --------------------------------------------------------------------

using GlwindowOnDesktop = ProgramOnDesktop;

TEST_P(GlwindowOnDesktop, DrawsTimesAndQuits)
{
    // Where it is meant not to start, it says why.
    if (!refusal(desktop->description(), glwindow()).empty()) {
        expect_refused(glwindow());
        return;
    }
    ASSERT_NO_FATAL_FAILURE(launch_on_desktop(glwindow()));
    if (IsSkipped()) {
        return;
    }
    // The square covers exactly the middle half of the viewport, black
    // around it; where the window manager sizes the window, of the size at
    // the first binding, which the output names.
    const auto viewport = wait_on_program<std::string>(
        "its square", [&] { return square_shown(x(), window, glwindow(), desktop->description().sizing); });
    EXPECT_TRUE(viewport) << viewport.seen();
    if (viewport) {
        std::cout << "the square covers the middle half of " << *viewport << "\n";
    }
    // Input by the desktop's route: real input through XTest, or under
    // XWayland, which has no input seat for it, events sent to the window.
    point_at(glwindow().middle());
    const unsigned button = desktop->description().quirks.click_button;
    input().click(window, button);
    input().click(window, button);
    input().key(window, "q");
    EXPECT_EQ(program->wait_exit(), exited_with(0));
    auto lines = lines_of(program->out());
    ASSERT_EQ(lines.size(), 2u) << program->out();
    EXPECT_EQ(lines[0] + "\n", direct_line);
    EXPECT_TRUE(whole_seconds(lines[1])) << lines[1];
    EXPECT_EQ(program->err(), "");
}

INSTANTIATE_TEST_SUITE_P(, GlwindowOnDesktop, ::testing::ValuesIn(every_desktop()), desktop_name);
INSTANTIATE_TEST_SUITE_P(Lacking, GlwindowOnDesktop, ::testing::ValuesIn(lacking_desktops()), desktop_name);

// --- transparent -----------------------------------------------------------------

using TransparentOnDesktop = ProgramOnDesktop;

TEST_P(TransparentOnDesktop, ShowsWhatLiesBeneathWhereComposited)
{
    // Where it is meant not to start, it says why.
    if (!refusal(desktop->description(), transparent()).empty()) {
        expect_refused(transparent());
        return;
    }
    ASSERT_NO_FATAL_FAILURE(launch_on_desktop(transparent()));
    if (IsSkipped()) {
        return;
    }
    const auto [width, height] = transparent().size;
    auto pixels = x().pixels(window, 0, 0, width, height);
    ASSERT_EQ(pixels.size(), static_cast<size_t>(width) * height);
    EXPECT_TRUE(std::all_of(pixels.begin(), pixels.end(), [](std::uint32_t p) { return p == 0; }));

    // With a compositor the body shows the desktop; without one, black: at
    // its middle and a few pixels in from each corner: Breeze (KWin) rounds a
    // window's bottom corners, drawing its frame's shadow over the
    // outermost pixels of the body there.
    constexpr int inset = 8;
    const int right = static_cast<int>(width) - 1 - inset, bottom = static_cast<int>(height) - 1 - inset;
    const std::vector<Point> body{transparent().middle(),
                                  {.x = inset, .y = inset},
                                  {.x = right, .y = inset},
                                  {.x = inset, .y = bottom},
                                  {.x = right, .y = bottom}};
    const std::uint32_t seen = desktop->description().composites ? backdrop_colour : 0x000000;
    bool found = false;
    x().watch_drawing(x().root());
    const auto shown = wait_on_program<std::monostate>("the screen showed its body", [&]() -> Check {
        Image screen = desktop->screenshot();
        auto points = desktop->on_screen(window, body, screen);
        if (points.empty()) {
            return not_yet("the window is nowhere on the screen");
        }
        found = true;
        for (const Point point : points) {
            if (!colours_near(screen.at(point), seen)) {
                std::ostringstream colour;
                colour << "0x" << std::hex << screen.at(point) << " in the window's body";
                return not_yet(colour.str());
            }
        }
        return holds();
    });
    if (!found && left_unshown()) {
        GTEST_SKIP() << known_fault << "never on the screen: " << desktop->description().quirks.may_leave_unshown;
    }
    EXPECT_TRUE(shown) << "the screen shows " << shown.seen();

    close_request();
    expect_clean_exit("");
}

// Once another client has destroyed its window, no close request can come:
// transparent ends, whatever the desktop made of the window.
TEST_P(TransparentOnDesktop, EndsWhenAnotherClientDestroysItsWindow)
{
    if (const auto &copies = desktop->description().shows_copies; !copies.empty()) {
        GTEST_SKIP() << copies;
    }
    ASSERT_NO_FATAL_FAILURE(launch_on_desktop(transparent()));
    if (IsSkipped()) {
        return;
    }
    XDestroyWindow(x().display(), window);
    x().sync();
    expect_clean_exit("");
}

INSTANTIATE_TEST_SUITE_P(, TransparentOnDesktop, ::testing::ValuesIn(every_desktop()), desktop_name);
INSTANTIATE_TEST_SUITE_P(Lacking, TransparentOnDesktop, ::testing::ValuesIn(lacking_desktops()), desktop_name);

// --- The desktop's own close ---------------------------------------------------------

// Each program on each desktop, closed as the desktop's close button would.
struct CloseCase {
    const DesktopDescription *desktop = nullptr;
    const Program *program = nullptr;
};
void PrintTo(const CloseCase &c, std::ostream *out)
{
    *out << case_name(*c.desktop) << "_" << case_name(*c.program);
}

std::vector<CloseCase> close_cases(const std::vector<const DesktopDescription *> &desktops)
{
    std::vector<CloseCase> cases;
    for (const auto *description : desktops) {
        for (const Program *program : {&glwindow(), &transparent()}) {
            cases.push_back({.desktop = description, .program = program});
        }
    }
    return cases;
}

class DesktopClose : public OnDesktop, public ::testing::WithParamInterface<CloseCase> {
protected:
    void SetUp() override { start_desktop_of(*GetParam().desktop); }
};

TEST_P(DesktopClose, EndsTheProgram)
{
    if (const auto *no_close = std::get_if<std::string>(&desktop->description().close)) {
        GTEST_SKIP() << *no_close;
    }
    const Program &closed = *GetParam().program;
    ASSERT_NO_FATAL_FAILURE(launch_on_desktop(closed));
    if (IsSkipped()) {
        return;
    }
    EXPECT_EQ(desktop->close_window(window), exited_with(0));
    expect_clean_exit(closed.startup_output);
}

std::string close_case_name(const ::testing::TestParamInfo<CloseCase> &info)
{
    return case_name(*info.param.desktop) + "_" + case_name(*info.param.program);
}

INSTANTIATE_TEST_SUITE_P(, DesktopClose, ::testing::ValuesIn(close_cases(every_desktop())), close_case_name);
INSTANTIATE_TEST_SUITE_P(Lacking, DesktopClose, ::testing::ValuesIn(close_cases(lacking_desktops())), close_case_name);

// --- Display numbers -------------------------------------------------------------------

// Every desktop's X server takes a display number: weston, sway and GNOME
// Shell choose one from the lowest without a lock file up, the others are
// given one that the harness reserves. A user's own Xvfb -displayfd takes the
// lowest free one and writes no lock file. With such an Xvfb on the lowest
// free number, a desktop started after it must pass that number by: another
// number, and the Xvfb's socket file left in place, the very file.
class DisplayNumber : public ::testing::TestWithParam<const DesktopDescription *> {};

TEST_P(DisplayNumber, IsNotOneThatAnotherServerHolds)
{
    if (auto ready = runs_here(*GetParam()); !ready) {
        GTEST_SKIP() << ready.seen();
    }
    Desktop xvfb(desktop_named("bare-x"), {.lowest_free_number = true});
    const ino_t xvfb_socket = socket_file_inode(xvfb.name());
    Desktop desktop(*GetParam());
    EXPECT_NE(desktop.name(), xvfb.name());
    EXPECT_EQ(socket_file_inode(xvfb.name()), xvfb_socket)
        << "the Xvfb's socket file " << socket_file(xvfb.name()) << " is gone or another";
    // Each connection is to its own server: a window made on one is unknown to the other.
    Window window = XCreateSimpleWindow(desktop.x().display(), desktop.x().root(), 0, 0, 10, 10, 0, 0, 0);
    desktop.x().sync();
    EXPECT_TRUE(desktop.x().window_exists(window));
    EXPECT_FALSE(xvfb.x().window_exists(window));
    EXPECT_TRUE(desktop.x().unexpected_errors().empty());
    EXPECT_TRUE(xvfb.x().unexpected_errors().empty());
}

INSTANTIATE_TEST_SUITE_P(, DisplayNumber, ::testing::ValuesIn(every_desktop()), desktop_name);

// --- Another local user ------------------------------------------------------------

// Every desktop's X server admits its own clients alone. A client of another
// local user (nobody; where the server runs as nobody itself, as sway's does,
// a user ID that names no user) without the cookie is refused, by the server
// itself; given the cookie, where the server takes one, the same client
// connects: nothing else keeps it out.
class OtherUser : public ::testing::TestWithParam<const DesktopDescription *> {};

// The highest user ID below nobody's that names no user or group.
uid_t unnamed_id()
{
    for (uid_t id = 65533; id > 1000; --id) {
        if (getpwuid(id) == nullptr && getgrgid(id) == nullptr) {
            return id;
        }
    }
    fail("every user ID from 1000 to 65533 names a user");
}

// Another user than the one who runs the display's server, which owns its socket file.
std::pair<uid_t, gid_t> other_user_than_the_server_of(const std::string &display)
{
    const passwd *nobody = getpwnam("nobody");
    if (nobody == nullptr) {
        fail("no user nobody");
    }
    struct stat socket = {};
    if (stat(socket_file(display).c_str(), &socket) != 0) {
        fail_system("stat " + socket_file(display));
    }
    if (socket.st_uid != nobody->pw_uid) {
        return {nobody->pw_uid, nobody->pw_gid};
    }
    const uid_t id = unnamed_id();
    return {id, id};
}

// xdpyinfo on a display, run as that user, with that authority file alone.
Process xdpyinfo_as(std::pair<uid_t, gid_t> user, const std::string &display, const std::string &authority_file)
{
    return Process(tools::setpriv,
                   {.args = {"--reuid=" + std::to_string(user.first), "--regid=" + std::to_string(user.second),
                             "--clear-groups", "env", "-i", "DISPLAY=" + display, "XAUTHORITY=" + authority_file,
                             tools::xdpyinfo, "-queryExtensions"}});
}

// The desktop's authority file, copied into a folder that the user owns.
std::string cookie_for(std::pair<uid_t, gid_t> user, const Desktop &desktop, const TemporaryFolder &folder)
{
    std::ifstream file(desktop.authority_file(), std::ios::binary);
    std::string copy = folder.path() + "/Xauthority";
    const std::string bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    write_new_file(copy, bytes);
    for (const auto &path : {folder.path(), copy}) {
        if (chown(path.c_str(), user.first, user.second) != 0) {
            fail_system("chown " + path);
        }
    }
    return copy;
}

TEST_P(OtherUser, IsRefused)
{
    if (auto ready = runs_here(*GetParam()); !ready) {
        GTEST_SKIP() << ready.seen();
    }
    const Desktop desktop(*GetParam());
    const auto user = other_user_than_the_server_of(desktop.name());
    auto refused = xdpyinfo_as(user, desktop.name(), "/dev/null");
    EXPECT_EQ(refused.wait_exit(), exited_with(1)) << refused.out();
    // The server's own answer, not a missing server or socket.
    const std::string said = refused.err();
    EXPECT_TRUE(said.find("Authorization required") != std::string::npos ||
                said.find("No protocol specified") != std::string::npos)
        << said;
    if (!desktop.description().without_cookie.empty()) {
        EXPECT_EQ(desktop.cookie(), "") << "a server said to take no cookie has one";
        return;
    }
    ASSERT_NE(desktop.cookie(), "") << desktop.description().name << "'s server has no cookie";
    const TemporaryFolder folder("nobody-cookie");
    auto admitted = xdpyinfo_as(user, desktop.name(), cookie_for(user, desktop, folder));
    EXPECT_EQ(admitted.wait_exit(), exited_with(0)) << admitted.err();
}

INSTANTIATE_TEST_SUITE_P(, OtherUser, ::testing::ValuesIn(every_desktop()), desktop_name);

// --- Files planted by another user ----------------------------------------------------

// The harness makes its files in private folders of TMPDIR, never at a name
// that another user could foresee: with TMPDIR a folder open to all (mode
// 1777, as /tmp), a file and a symbolic link (to a file of root's) that
// another user (nobody) planted there beforehand, at every name that the
// harness used once or uses as a prefix, are left as they were by a desktop
// of each row, its screenshot and a picture written; while the desktop
// runs, all that it made there is a folder of mode 0700 of root's (or of
// the user who runs the desktop's server); after it, nothing is left.
class PlantedFiles : public ::testing::TestWithParam<const DesktopDescription *> {};

// The names, for this process: the former cookies' and scratch files', and
// the private folders' prefixes without their random part.
std::vector<std::string> names_to_plant()
{
    const std::string pid = std::to_string(getpid());
    std::vector<std::string> names{"glwindow-clock-" + pid, "requests-" + pid + ".log", "bench-" + pid};
    for (const char *number : {"1", "2", "3"}) {
        names.push_back("xvfb-auth-" + pid + "-" + number);
    }
    for (const char *prefix : {"desktop-home", "x-authority", "image", "glwindow-clock", "requests", "bench"}) {
        names.insert(names.end(), {prefix, std::string(prefix) + "-", std::string(prefix) + "-XXXXXX"});
    }
    return names;
}

// Runs a shell command as nobody, with the words after it as its arguments.
void as_nobody(const std::string &command, const std::vector<std::string> &words)
{
    const passwd *nobody = getpwnam("nobody");
    std::vector<std::string> args{"--reuid=" + std::to_string(nobody->pw_uid),
                                  "--regid=" + std::to_string(nobody->pw_gid),
                                  "--clear-groups",
                                  "sh",
                                  "-c",
                                  command,
                                  "sh"};
    args.insert(args.end(), words.begin(), words.end());
    Process shell(tools::setpriv, {.args = args});
    ASSERT_EQ(shell.wait_exit(), exited_with(0)) << command << ": " << shell.err();
}

TEST_P(PlantedFiles, AreLeftAlone)
{
    if (auto ready = runs_here(*GetParam()); !ready) {
        GTEST_SKIP() << ready.seen();
    }
    // Root's own folder, which others may pass through alone, holds the
    // shared one and root's file that the links point to.
    const TemporaryFolder own("planted-files");
    std::filesystem::permissions(own.path(), std::filesystem::perms(0711));
    const std::string shared = own.path() + "/shared", target = own.path() + "/root's file";
    std::filesystem::create_directory(shared);
    std::filesystem::permissions(shared, std::filesystem::perms(01777));
    write_new_file(target, "root's own\n");
    std::vector<std::string> files, links;
    for (const auto &name : names_to_plant()) {
        const std::string path = std::filesystem::path(shared) / name;
        files.push_back(path);
        links.push_back(path + ".link");
    }
    ASSERT_NO_FATAL_FAILURE(as_nobody("for file; do printf planted >\"$file\"; done", files));
    std::vector<std::string> link_args{target};
    link_args.insert(link_args.end(), links.begin(), links.end());
    ASSERT_NO_FATAL_FAILURE(as_nobody("target=$1; shift; for link; do ln -s \"$target\" \"$link\"; done", link_args));
    std::set<std::string> planted;
    for (const auto &paths : {files, links}) {
        for (const auto &path : paths) {
            planted.insert(std::filesystem::path(path).filename().string());
        }
    }
    const auto made_by_the_run = [&] {
        std::vector<std::filesystem::path> made;
        for (const auto &entry : std::filesystem::directory_iterator(shared)) {
            if (planted.count(entry.path().filename().string()) == 0) {
                made.push_back(entry.path());
            }
        }
        return made;
    };

    ASSERT_EQ(setenv("TMPDIR", shared.c_str(), 1), 0);
    {
        const Desktop desktop(*GetParam());
        const TemporaryFolder pictures("pictures");
        write_png(desktop.screenshot(), pictures.path() + "/screen.png");
        struct stat socket = {};
        ASSERT_EQ(stat(socket_file(desktop.name()).c_str(), &socket), 0);
        const auto made = made_by_the_run();
        EXPECT_FALSE(made.empty()) << "the desktop made nothing in TMPDIR";
        for (const auto &path : made) {
            struct stat info = {};
            ASSERT_EQ(lstat(path.c_str(), &info), 0) << path;
            EXPECT_TRUE(S_ISDIR(info.st_mode)) << path << " is not a folder";
            EXPECT_EQ(info.st_mode & 07777, 0700u) << path;
            EXPECT_TRUE(info.st_uid == 0 || info.st_uid == socket.st_uid) << path << " is of user " << info.st_uid;
        }
    }
    unsetenv("TMPDIR");
    EXPECT_EQ(made_by_the_run(), std::vector<std::filesystem::path>{}) << "left behind in TMPDIR";
    for (const auto &file : files) {
        std::ifstream in(file);
        std::string text;
        std::getline(in, text);
        EXPECT_EQ(text, "planted") << file;
        EXPECT_FALSE(std::filesystem::is_symlink(file)) << file;
    }
    for (const auto &link : links) {
        EXPECT_TRUE(std::filesystem::is_symlink(link)) << link;
        EXPECT_EQ(std::filesystem::read_symlink(link), target) << link;
    }
    std::ifstream in(target);
    std::string text;
    std::getline(in, text);
    EXPECT_EQ(text, "root's own") << "root's file was written through a link";
}

INSTANTIATE_TEST_SUITE_P(, PlantedFiles, ::testing::ValuesIn(every_desktop()), desktop_name);

// A TMPDIR in which another user could move a private folder aside and put
// one of theirs in its place is refused, with nothing made there: a folder
// of that user's, or one open to all without the sticky bit, or one inside
// such a folder. One open to all with the sticky bit, as /tmp, is taken.
TEST(PrivateFolders, AreNotMadeWhereAnotherUserCouldSwapThem)
{
    const passwd *nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    const TemporaryFolder own("tmpdir-cases");
    const std::string nobodys = own.path() + "/nobody's", open = own.path() + "/open",
                      inside = own.path() + "/open/inside", sticky = own.path() + "/sticky";
    for (const auto &folder : {nobodys, open, inside, sticky}) {
        std::filesystem::create_directory(folder);
    }
    ASSERT_EQ(chown(nobodys.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    std::filesystem::permissions(open, std::filesystem::perms(0777));
    std::filesystem::permissions(sticky, std::filesystem::perms(01777));
    for (const auto &refused : {nobodys, open, inside}) {
        ASSERT_EQ(setenv("TMPDIR", refused.c_str(), 1), 0);
        try {
            const TemporaryFolder folder("refused");
            ADD_FAILURE() << "made " << folder.path() << " with TMPDIR=" << refused;
        } catch (const Failure &failure) {
            EXPECT_NE(std::string(failure.what()).find("no private folder can be made safely there"), std::string::npos)
                << failure.what();
        }
        EXPECT_TRUE(std::filesystem::is_empty(refused) || refused == open) << refused;
    }
    ASSERT_EQ(setenv("TMPDIR", sticky.c_str(), 1), 0);
    {
        const TemporaryFolder folder("taken");
        EXPECT_EQ(std::filesystem::path(folder.path()).parent_path(), sticky);
        EXPECT_EQ(std::filesystem::status(folder.path()).permissions(), std::filesystem::perms::owner_all);
    }
    unsetenv("TMPDIR");
}

// --- What a desktop leaves -------------------------------------------------------------

// Every process whose environment names a desktop's home, as "PID NAME",
// from the whole machine's list.
std::vector<std::string> processes_with(const std::string &home)
{
    std::vector<std::string> found;
    std::error_code error;
    for (std::filesystem::directory_iterator entry("/proc", error), end; !error && entry != end;
         entry.increment(error)) {
        const std::string pid = entry->path().filename();
        if (pid.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::ifstream environment(entry->path() / "environ", std::ios::binary);
        for (std::string variable; std::getline(environment, variable, '\0');) {
            if (variable == "HOME=" + home) {
                std::string name;
                std::ifstream(entry->path() / "comm") >> name;
                found.push_back(pid);
                found.back().append(" ").append(name);
                break;
            }
        }
    }
    return found;
}

// The process id that a display's lock file names; empty without one.
std::string lock_owner(const std::string &display)
{
    std::string owner;
    std::ifstream("/tmp/.X" + display.substr(1) + "-lock") >> owner;
    return owner;
}

std::string listed(const std::vector<std::string> &lines)
{
    std::string text;
    for (const auto &line : lines) {
        text += "  " + line + "\n";
    }
    return text.empty() ? "  none\n" : text;
}

// A companion's readiness that starts a daemon of the desktop's own, which
// leaves the process group and session it was started in (setsid), as
// ibus-daemon does: ready once the daemon runs in a session of its own.
// Its parent, setsid, ends with this function's Process, orphaning it.
Check start_a_daemon(const Environment &desktop)
{
    Process setsid(tools::setsid, {.args = {"--wait", tools::sleep, "600"}, .env = desktop});
    const std::string home = *desktop.at("HOME");
    return wait_for_result<std::monostate>([&]() -> Check {
        for (const auto &process : processes_with(home)) {
            const std::string pid = process.substr(0, process.find(' '));
            std::ifstream stat("/proc/" + pid + "/stat");
            std::string line;
            std::getline(stat, line);
            std::istringstream fields(line.substr(line.rfind(')') + 2));
            std::string state, parent, group, session;
            if (process.ends_with(" sleep") && fields >> state >> parent >> group >> session && session == pid) {
                return holds();
            }
        }
        return not_yet("no daemon in a session of its own among:\n" + listed(processes_with(home)));
    });
}

std::vector<const DesktopDescription *> desktops_with_a_daemon()
{
    static const std::vector<DesktopDescription> with_a_daemon{[] {
        DesktopDescription row = desktop_named("openbox");
        row.name = "openbox-with-a-daemon";
        row.companions.front().then = start_a_daemon;
        row.companions.front().needs.push_back({.name = "setsid", .path = tools::setsid});
        return row;
    }()};
    return rows_of(with_a_daemon);
}

// Once a desktop has ended, nothing of it is left: no process whose
// environment names its home (the daemons that left their process groups,
// such as ibus-daemon, included), neither the home, nor its display's lock
// file and socket file (another server may have taken the number since:
// then those are that server's).
class DesktopEnd : public ::testing::TestWithParam<const DesktopDescription *> {};

TEST_P(DesktopEnd, LeavesNoProcessOrFileOfItsOwn)
{
    if (auto ready = runs_here(*GetParam()); !ready) {
        GTEST_SKIP() << ready.seen();
    }
    std::string home, display, owner;
    ino_t socket = 0;
    std::vector<std::string> during;
    {
        Desktop desktop(*GetParam());
        desktop.settle();
        home = desktop.home();
        display = desktop.name();
        owner = lock_owner(display);
        socket = socket_file_inode(display);
        during = processes_with(home);
    }
    const auto after = processes_with(home);
    EXPECT_TRUE(after.empty()) << "while the desktop ran, the processes with its home " << home << ":\n"
                               << listed(during) << "once it had ended:\n"
                               << listed(after);
    EXPECT_FALSE(std::filesystem::exists(home)) << home;
    const std::string owner_after = lock_owner(display);
    EXPECT_TRUE(owner_after.empty() || owner_after != owner)
        << "the lock file of " << display << " still names " << owner;
    // The same inode may be a new file's, of a server that holds the display now.
    EXPECT_TRUE(socket == 0 || socket_file_inode(display) != socket || display_held(display))
        << "the socket file " << socket_file(display) << " is still there, and no server holds " << display;
}

INSTANTIATE_TEST_SUITE_P(, DesktopEnd, ::testing::ValuesIn(every_desktop()), desktop_name);
INSTANTIATE_TEST_SUITE_P(Daemon, DesktopEnd, ::testing::ValuesIn(desktops_with_a_daemon()), desktop_name);

// --- The desktop's clock -----------------------------------------------------------------

// GNOME Shell's top bar shows the time at its middle. With the desktop's
// clock fixed, it shows the time it was given: the same for the same time,
// another for another, whenever the desktop runs.
std::vector<std::uint32_t> middle_of_top_bar(const std::string &clock)
{
    Desktop desktop(desktop_named("gnome-x11"), {.clock = clock});
    desktop.settle();
    const Image screen = desktop.screenshot();
    std::vector<std::uint32_t> pixels;
    for (int y = 0; y < 24; ++y) {
        for (int x = screen.width / 2 - 100; x < screen.width / 2 + 100; ++x) {
            pixels.push_back(screen.at(x, y));
        }
    }
    return pixels;
}

// GNOME Shell's major version, from `gnome-shell --version` ("GNOME Shell 48.7").
int gnome_shell_version()
{
    Process query(tools::gnome_shell, {.args = {"--version"}});
    query.wait_exit();
    const std::string out = query.out();
    const auto digits = out.find_first_of("0123456789");
    return digits == std::string::npos ? 0 : std::stoi(out.substr(digits));
}

TEST(DesktopClock, FixedIsWhatThePanelShows)
{
    if (auto ready = runs_here(desktop_named("gnome-x11")); !ready) {
        GTEST_SKIP() << ready.seen();
    }
    // Seen with GNOME Shell 48.7 (Debian 13): with libfaketime preloaded it
    // starts but never answers the harness on D-Bus, whether the clock
    // stands still or runs on.
    if (const int version = gnome_shell_version(); version >= 48) {
        GTEST_SKIP() << "GNOME Shell " << version
                     << " with libfaketime preloaded never answers on D-Bus: its clock cannot be set";
    }
    const auto noon = middle_of_top_bar("2025-01-01 12:00:00");
    EXPECT_EQ(middle_of_top_bar("2025-01-01 12:00:00"), noon) << "the same fixed time showed otherwise";
    EXPECT_NE(middle_of_top_bar("2025-06-30 18:45:00"), noon) << "another fixed time showed as noon";
}

}  // namespace
