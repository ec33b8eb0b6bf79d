/*
 * Describes two programs as data and checks their windows and processes against that data. A
 * Program's size and first_frame decide which window counts and when it is ready, its quit_key how
 * it is asked to end. The checks on a window make a single try and give a value or the reason
 * there is none yet; wait_first_frame repeats such tries until a deadline, and clean_exit waits
 * for the process itself. The natural order is wait_first_frame, square_shown, ask_to_quit,
 * clean_exit.
 */
#include "programs.h"

#include "tool_paths.h"

#include <X11/Xutil.h>

#include <algorithm>
#include <sstream>

namespace harness {

const Program &glwindow()
{
    // Built at the first call and kept until exit, so callers may hold the reference.
    static const Program program{.name = "glwindow",
                                 .path = tools::glwindow,
                                 .size = {.width = 800, .height = 600},
                                 .first_frame = FirstFrame::red_square,
                                 .quit_key = "q",
                                 .startup_output = direct_line,
                                 .refusal = &Refusals::glwindow};
    return program;
}

const Program &transparent()
{
    // No quit_key, so ask_to_quit sends the close request; no startup_output either, so the string
    // stays empty.
    static const Program program{.name = "transparent",
                                 .path = tools::transparent,
                                 .size = {.width = 300, .height = 200},
                                 .first_frame = FirstFrame::cleared,
                                 .refusal = &Refusals::transparent};
    return program;
}

std::string refusal(const DesktopDescription &desktop, const Program &program)
{
    // The refusal is a pointer to a member of Refusals: the program picks the field, the desktop
    // supplies its text. A null pointer must not be applied, hence the test first.
    return program.refusal != nullptr ? desktop.refuses.*program.refusal : "";
}

void send_close_request(const Connection &x, Window window, const CloseRequest &request)
{
    x.send_client_message(window, x.atom("WM_PROTOCOLS"), request.format, x.atom("WM_DELETE_WINDOW"),
                          request.window_field);
}

Result<WindowPixels> read_window(const Connection &x, Window window)
{
    XWindowAttributes attributes;
    if (!x.attributes(window, &attributes)) {
        return not_yet("the window is gone");
    }
    WindowPixels read{
        .size = {.width = static_cast<unsigned>(attributes.width), .height = static_cast<unsigned>(attributes.height)}};
    read.rgb = x.colours(window, 0, 0, read.size.width, read.size.height);
    // The size and the pixels come from separate calls, between which the window can go or change.
    // WindowPixels::at does not check its index, so a read of any other length must stop here.
    if (read.rgb.size() != static_cast<size_t>(read.size.width) * read.size.height) {
        return not_yet("the window cannot be read");
    }
    return read;
}

namespace {

// Every pixel counts, inside and out: one stray colour or one missing edge pixel fails it. For a
// viewport and window of 800 x 600 the box is columns 200..599 and rows 150..449, edges included.
bool exactly_at(const WindowPixels &window, const Box &box)
{
    for (unsigned y = 0; y < window.size.height; ++y) {
        for (unsigned x = 0; x < window.size.width; ++x) {
            if (window.at(x, y) != (box.contains(static_cast<int>(x), static_cast<int>(y)) ? red : 0u)) {
                return false;
            }
        }
    }
    return true;
}

// What the window shows instead: the box around its red pixels, any other
// colour, and where the square should have been.
std::string describe_square(const WindowPixels &window, const std::vector<SquarePlace> &places)
{
    // Starts inside out, so that the first red pixel sets all four edges; a right edge still at -1
    // afterwards means that no red was found.
    Box red_box{.left = static_cast<int>(window.size.width),
                .top = static_cast<int>(window.size.height),
                .right = -1,
                .bottom = -1};
    std::uint32_t other = 0;
    for (unsigned y = 0; y < window.size.height; ++y) {
        for (unsigned x = 0; x < window.size.width; ++x) {
            const std::uint32_t p = window.at(x, y);
            if (p == red) {
                red_box = {.left = std::min(red_box.left, static_cast<int>(x)),
                           .top = std::min(red_box.top, static_cast<int>(y)),
                           .right = std::max(red_box.right, static_cast<int>(x)),
                           .bottom = std::max(red_box.bottom, static_cast<int>(y))};
            } else if (p != 0) {
                // Keeps the last such colour in row order, as one example for the message.
                other = p;
            }
        }
    }
    std::ostringstream what;
    what << "a " << to_string(window.size) << " window, ";
    if (red_box.right < 0) {
        what << "no red";
    } else {
        what << "red within columns " << red_box.left << ".." << red_box.right << ", rows " << red_box.top << ".."
             << red_box.bottom;
    }
    if (other != 0) {
        what << ", and 0x" << std::hex << other << " too";
    }
    // The stream stays in hexadecimal once set, so it is put back before the columns and rows are
    // written.
    what << std::dec << "; the square of";
    for (const auto &place : places) {
        what << " " << place.viewport << " is columns " << place.box.left << ".." << place.box.right << ", rows "
             << place.box.top << ".." << place.box.bottom << ";";
    }
    return what.str();
}

}  // namespace

Result<std::string> square_shown(const Connection &x, Window window, const Program &program, Sizing sizing)
{
    auto read = read_window(x, window);
    if (!read) {
        return not_yet(read.seen());
    }
    return square_shown(*read, program, sizing);
}

Result<std::string> square_shown(const WindowPixels &window, const Program &program, Sizing sizing)
{
    const auto places = square_places(program.size, window.size, sizing);
    // The first match names the place, so order matters where boxes coincide: with 800 x 600 asked
    // for and a window of 1000 x 600, both places from before the resize have the same box, and
    // the earlier one is reported.
    for (const auto &place : places) {
        if (exactly_at(window, place.box)) {
            return place.viewport;
        }
    }
    return not_yet(describe_square(window, places));
}

bool first_frame_shown(const Connection &x, Window window, const Program &program, Sizing sizing)
{
    switch (program.first_frame) {
    case FirstFrame::red_square: {
        XWindowAttributes attributes;
        if (!x.attributes(window, &attributes)) {
            return false;
        }
        // Red at the middle of the square, wherever the viewport put it.
        const Size size{.width = static_cast<unsigned>(attributes.width),
                        .height = static_cast<unsigned>(attributes.height)};
        // One pixel for each possible place is enough here, which keeps a repeated try cheap;
        // square_shown checks the whole window. For 800 x 600 the pixel is 399, 299.
        auto places = square_places(program.size, size, sizing);
        return std::any_of(places.begin(), places.end(), [&](const SquarePlace &place) {
            return x.colour(window, (place.box.left + place.box.right) / 2, (place.box.top + place.box.bottom) / 2) ==
                   red;
        });
    }
    case FirstFrame::cleared:
        // The whole pixel value must be 0, the top byte included: 0xff000000 is black but not
        // cleared.
        return x.pixel(window, program.middle().x, program.middle().y) == 0u;
    case FirstFrame::anything: {
        auto pixels = x.pixels(window, 0, 0, program.size.width, program.size.height);
        // The top byte is masked off, so 0xff000000 still counts as black.
        return std::any_of(pixels.begin(), pixels.end(), [](std::uint32_t p) { return (p & 0xffffff) != 0; });
    }
    }
    // Reached only by a value outside the enumeration.
    return false;
}

namespace {

// The program's window among the candidates: the one of its size (or any,
// where the window manager sizes windows), once viewable. GLFW and SDL keep
// unmapped helper windows besides.
Result<Window> main_window(const Connection &x, const std::vector<Window> &windows, const Program &program,
                           Sizing sizing)
{
    // A window that has gone since it was listed fails the attributes call and is passed over. The
    // first that fits wins.
    for (Window window : windows) {
        XWindowAttributes attributes;
        if (x.attributes(window, &attributes) && attributes.map_state == IsViewable &&
            (sizing == Sizing::by_window_manager || (attributes.width == static_cast<int>(program.size.width) &&
                                                     attributes.height == static_cast<int>(program.size.height)))) {
            x.watch_drawing(window);
            return window;
        }
    }
    return not_yet(windows.empty() ? "no window of the program" : "no viewable window of its size");
}

// What the window shows at its middle.
std::string middle_of(const Connection &x, Window window, const Program &program)
{
    // The point comes from the size the program asks for, 400, 300 for glwindow, whatever size the
    // window has now.
    auto middle = x.pixel(window, program.middle().x, program.middle().y);
    std::ostringstream what;
    what << "window 0x" << std::hex << window << " shows ";
    if (middle) {
        what << "0x" << *middle << " at its middle";
    } else {
        what << "nothing readable";
    }
    return what.str();
}

}  // namespace

Result<Window> wait_first_frame(const Connection &x, Process &process, const Program &program, const FrameWait &wait)
{
    // Runs again at each try, so windows created after the wait began are found.
    const auto windows_of_the_process = [&] { return x.windows_of(process.pid()); };
    return wait_first_frame(x, process, windows_of_the_process, program, wait);
}

Result<Window> wait_first_frame(const Connection &x, Process &process,
                                const std::function<std::vector<Window>()> &candidates, const Program &program,
                                const FrameWait &wait)
{
    // Each try picks the window afresh, then looks at its pixels. A not_yet from either step keeps
    // the wait going, unless unless_ended saw the process ended before the try.
    auto shown = x.wait_for_result<Window>(
        unless_ended<Window>(process, program.name, "its first frame",
                             [&]() -> Result<Window> {
                                 auto window = main_window(x, candidates(), program, wait.sizing);
                                 if (window && !first_frame_shown(x, *window, program, wait.sizing)) {
                                     return not_yet(middle_of(x, *window, program));
                                 }
                                 return window;
                             }),
        wait.timeout);
    // A result that is done without a value already says how the process ended, so it passes
    // through unchanged; only a wait that ran out gets this text.
    if (!shown && !shown.done()) {
        return not_yet(program.name + " showed no first frame; last seen: " + shown.seen());
    }
    return shown;
}

void ask_to_quit(const Desktop &desktop, Window window, const Program &program)
{
    if (program.quit_key.empty()) {
        send_close_request(desktop.x(), window);
    } else {
        desktop.input().key(window, program.quit_key);
    }
}

Check clean_exit(Process &process, const std::string &output, Duration timeout)
{
    std::ostringstream problem;
    // Must come before out() and err() are read, as they are complete only once the process has
    // ended. At the deadline the process is left running.
    auto status = process.wait_exit(timeout);
    if (!status) {
        problem << "still running at the deadline; ";
    } else if (*status != exited_with(0)) {
        problem << "ended with " << *status << "; ";
    }
    // Compared exactly, final newline included. All the problems are gathered, so one failure
    // message shows status and output together.
    if (process.out() != output) {
        problem << "wrote \"" << process.out() << "\" instead of \"" << output << "\"; ";
    }
    if (!process.err().empty()) {
        problem << "wrote on standard error: " << process.err();
    }
    return problem.str().empty() ? holds() : not_yet(problem.str());
}

bool whole_seconds(const std::string &line)
{
    // An empty line would pass the search alone, so it is refused first. "12" holds; "-1", "1.5"
    // and "12\n" do not.
    return !line.empty() && line.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace harness
