// on-desktop [--fixed-clock] DESKTOP PROGRAM SCREENSHOT: starts a private desktop of the
// named kind, runs glwindow or transparent on it over a coloured backdrop,
// saves the screen as a PNG once the program shows its first frame, and
// closes the program as the desktop's close button would (or, where the
// desktop cannot, with the program's own quit). Where glwindow is meant not
// to start (untrusted ssh -X), it passes on what glwindow says and saves the
// screen without it. With --fixed-clock, the desktop's programs see a clock
// fixed at the time of the_fixed_clock, so that the clock on its panel is the
// same in every screenshot.
// on-desktop --list: the names of the desktops, one a line.

#include "desktop.h"
#include "failure.h"
#include "interruption.h"
#include "programs.h"

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <sstream>
#include <stdexcept>

using namespace harness;

namespace {

constexpr char the_fixed_clock[] = "2025-01-01 12:00:00";

[[noreturn]] void usage()
{
    std::cerr << "usage: on-desktop [--fixed-clock] DESKTOP glwindow|transparent SCREENSHOT.png\n"
                 "       on-desktop --list\n  desktops:";
    for (const auto &desktop : desktops()) {
        std::cerr << " " << desktop.name;
    }
    std::cerr << "\n";
    std::exit(2);
}

// What the screen shows at the middle of the window once the desktop has
// drawn the program's first frame: the square, or through a transparent
// body the backdrop where a compositor runs and black where none does.
std::uint32_t colour_on_screen(const Desktop &desktop, const Program &program)
{
    if (program.first_frame == FirstFrame::red_square) {
        return red;
    }
    return desktop.description().composites ? backdrop_colour : 0x000000;
}

// How far around a window's body its frame, title bar or shadow may reach.
constexpr int frame_reach = 48;

// Whether the screen shows anything of the window: whether any pixel of its
// body, or of the band around it where its frame lies, differs from what the
// screen showed there before the program started. A see-through body over
// the backdrop alone is no sign of it.
bool shows_the_window(const Image &before, const Image &screen, Point first, Point last)
{
    if (before.width != screen.width || before.height != screen.height) {
        return true;
    }
    for (int y = std::max(0, first.y - frame_reach); y <= std::min(screen.height - 1, last.y + frame_reach); ++y) {
        for (int x = std::max(0, first.x - frame_reach); x <= std::min(screen.width - 1, last.x + frame_reach); ++x) {
            if (!colours_near(before.at(x, y), screen.at(x, y))) {
                return true;
            }
        }
    }
    return false;
}

// The screen, once it shows the window's first frame at its middle, and the
// window itself; the last one seen at the deadline. Where the screen shows
// the backdrop there in place of glwindow's opaque window, or nothing of the
// window at all, it throws, saying so, since such a screenshot would show
// people nothing to compare.
Image screen_with_frame(const Desktop &desktop, const Image &before, Window window, const Program &program)
{
    const std::uint32_t expected = colour_on_screen(desktop, program);
    const Point last{.x = static_cast<int>(program.size.width) - 1, .y = static_cast<int>(program.size.height) - 1};
    // A tiling window manager may give the window the whole screen, without
    // a frame: there a see-through body over the backdrop is all it shows.
    const bool frame_may_be_missing = desktop.description().sizing == Sizing::by_window_manager;
    Image screen;
    std::optional<std::uint32_t> seen;
    bool window_shown = false;
    desktop.x().watch_drawing(desktop.x().root());
    const bool shown = desktop.x().wait_for([&] {
        screen = desktop.screenshot();
        const auto points = desktop.on_screen(window, {program.middle(), {}, last}, screen);
        seen = points.size() != 3 ? std::nullopt : std::optional(screen.at(points.front()));
        window_shown = seen && (frame_may_be_missing || shows_the_window(before, screen, points[1], points[2]));
        return seen && colours_near(*seen, expected) && window_shown;
    });
    if (!shown && seen && program.first_frame == FirstFrame::red_square && colours_near(*seen, backdrop_colour)) {
        std::ostringstream what;
        what << "the screen shows the backdrop (0x" << std::hex << *seen << ") where " << program.name
             << "'s window is";
        fail(what.str());
    }
    if (!shown && !window_shown) {
        fail("the screen shows nothing of " + program.name +
             "'s window: no frame, and no pixel that differs from the "
             "screen before it started");
    }
    return screen;
}

int run(const DesktopDescription &description, const Program &program, const std::string &screenshot, bool fixed_clock)
{
    std::cerr << "==> starting a private " << description.name << " desktop\n";
    Desktop desktop(description, {.clock = fixed_clock ? the_fixed_clock : ""});
    desktop.show_backdrop();
    desktop.settle();
    const Image before = desktop.screenshot();
    auto process = desktop.start(program.path);
    if (!refusal(description, program).empty()) {
        const auto status = process->wait_exit();
        std::cerr << process->err();
        write_png(desktop.screenshot(), screenshot);
        std::cerr << "==> " << program.name << " is meant not to start on " << description.name
                  << "; screenshot without it: " << screenshot << "\n";
        return status == exited_with(1) ? 0 : 1;
    }
    auto window = wait_first_frame(desktop.x(), *process, [&] { return desktop.windows_of(*process); }, program,
                                   {.sizing = description.sizing});
    if (!window) {
        // Where glwindow ended first, what was seen says how, with what it wrote.
        fail(window.done() ? window.seen() : window.seen() + "\n" + process->err());
    }
    desktop.settle();
    write_png(screen_with_frame(desktop, before, *window, program), screenshot);
    std::cerr << "==> screenshot of " << program.name << " on " << description.name << ": " << screenshot << "\n";

    if (const auto *no_close = std::get_if<std::string>(&description.close)) {
        std::cerr << "==> " << *no_close << "; quitting " << program.name << " itself\n";
        ask_to_quit(desktop, *window, program);
    } else {
        std::cerr << "==> closing " << program.name << " through the desktop\n";
        desktop.close_window(*window);
    }
    auto clean = clean_exit(*process, program.startup_output);
    std::cout << process->out();
    if (!clean) {
        std::cerr << program.name << ": " << clean.seen() << "\n";
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char *argv[])
{
    // SIGINT, SIGTERM and SIGHUP end the desktop with all it started, its
    // files included, and then this program, as the signal would.
    interrupt_on_signals();
    if (argc == 2 && std::string(argv[1]) == "--list") {
        for (const auto &desktop : desktops()) {
            std::cout << desktop.name << "\n";
        }
        return 0;
    }
    const bool fixed_clock = argc > 1 && std::string(argv[1]) == "--fixed-clock";
    if (fixed_clock) {
        --argc;
        ++argv;
    }
    if (argc != 4) {
        usage();
    }
    const std::string program_name = argv[2];
    if (program_name != "glwindow" && program_name != "transparent") {
        usage();
    }
    try {
        // A named string, not a temporary: GCC 14 takes the reference that
        // desktop_named returns for one into the temporary (-Wdangling-reference).
        const std::string desktop_name = argv[1];
        const DesktopDescription &description = desktop_named(desktop_name);
        if (auto ready = runs_here(description); !ready) {
            std::cerr << "on-desktop: " << description.name << ": " << ready.seen() << "\n";
            return 1;
        }
        const int status =
            run(description, program_name == "glwindow" ? glwindow() : transparent(), argv[3], fixed_clock);
        end_if_interrupted("on-desktop");
        return status;
    } catch (const Interrupted &) {
        end_if_interrupted("on-desktop");
    } catch (const std::exception &error) {
        end_if_interrupted("on-desktop");
        std::cerr << "on-desktop: " << error.what() << "\n";
    }
    return 1;
}
