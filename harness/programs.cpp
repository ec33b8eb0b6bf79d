#include "programs.h"

#include "tool_paths.h"

#include <X11/Xutil.h>

#include <algorithm>
#include <sstream>

namespace harness {

const Program &glwindow()
{
    static const Program program{"glwindow", tools::glwindow, 800, 600, FirstFrame::red_square, "q", direct_line};
    return program;
}

const Program &transparent()
{
    static const Program program{"transparent", tools::transparent, 300, 200, FirstFrame::cleared, "", ""};
    return program;
}

void send_close_request(const Connection &x, Window window, int format, Window window_field)
{
    x.send_client_message(window, x.atom("WM_PROTOCOLS"), format, x.atom("WM_DELETE_WINDOW"), window_field);
}

Box square_in(unsigned width, unsigned height, unsigned drawable_height)
{
    // The square spans the middle half of the viewport: from w/4 to 3w/4
    // across, h/4 to 3h/4 up, in window coordinates counted from the lower
    // left. GL's rasterization covers a pixel whose centre (i + 1/2) lies
    // inside, one on the left or bottom edge included and one on the right or
    // top edge not: w/4 <= i + 1/2 < 3w/4, so i runs from ceil(w/4 - 1/2) =
    // (w + 1) / 4 to ceil(3w/4 - 1/2) - 1 = (3w + 1) / 4 - 1, in integer
    // division; the same up. X counts rows from the top of the drawable.
    // These are w/4 .. 3w/4 - 1 only where w is a multiple of 4.
    const int w = static_cast<int>(width), h = static_cast<int>(height), drawable = static_cast<int>(drawable_height);
    const int first_column = (w + 1) / 4, last_column = (3 * w + 1) / 4 - 1;
    const int first_row_up = (h + 1) / 4, last_row_up = (3 * h + 1) / 4 - 1;
    return {first_column, drawable - 1 - last_row_up, last_column, drawable - 1 - first_row_up};
}

std::vector<SquarePlace> square_places(const Program &program, unsigned window_width, unsigned window_height,
                                       bool sized_by_desktop)
{
    auto size = [](unsigned width, unsigned height) { return std::to_string(width) + " x " + std::to_string(height); };
    std::vector<SquarePlace> places{{"the window's " + size(window_width, window_height) + " at the first binding",
                                     square_in(window_width, window_height, window_height)}};
    if (sized_by_desktop && (window_width != program.width || window_height != program.height)) {
        const std::string asked = "the " + size(program.width, program.height) +
                                  " asked for, before the window manager's resize to " +
                                  size(window_width, window_height);
        places.push_back(
            {asked + ", with GL's drawable resized", square_in(program.width, program.height, window_height)});
        places.push_back({asked + ", with GL's drawable of the size asked for",
                          square_in(program.width, program.height, program.height)});
    }
    return places;
}

std::string square_shown(const Connection &x, Window window, const Program &program, bool sized_by_desktop,
                         std::string *seen)
{
    XWindowAttributes attributes;
    if (!x.attributes(window, &attributes)) {
        if (seen != nullptr) {
            *seen = "the window is gone";
        }
        return "";
    }
    const auto width = static_cast<unsigned>(attributes.width), height = static_cast<unsigned>(attributes.height);
    auto pixels = x.pixels(window, 0, 0, width, height);
    if (pixels.size() != static_cast<size_t>(width) * height) {
        if (seen != nullptr) {
            *seen = "the window cannot be read";
        }
        return "";
    }
    // What it shows: the box around the red pixels, and any other colour.
    Box red_box{static_cast<int>(width), static_cast<int>(height), -1, -1};
    std::uint32_t other = 0;
    for (unsigned y = 0; y < height; ++y) {
        for (unsigned x_ = 0; x_ < width; ++x_) {
            std::uint32_t p = pixels[static_cast<size_t>(y) * width + x_] & 0xffffff;
            if (p == red) {
                red_box = {std::min(red_box.left, static_cast<int>(x_)), std::min(red_box.top, static_cast<int>(y)),
                           std::max(red_box.right, static_cast<int>(x_)),
                           std::max(red_box.bottom, static_cast<int>(y))};
            } else if (p != 0) {
                other = p;
            }
        }
    }
    for (const auto &place : square_places(program, width, height, sized_by_desktop)) {
        bool exact = true;
        for (unsigned y = 0; y < height && exact; ++y) {
            for (unsigned x_ = 0; x_ < width && exact; ++x_) {
                const std::uint32_t p = pixels[static_cast<size_t>(y) * width + x_] & 0xffffff;
                exact = p == (place.box.contains(static_cast<int>(x_), static_cast<int>(y)) ? red : 0u);
            }
        }
        if (exact) {
            return place.viewport;
        }
    }
    if (seen != nullptr) {
        std::ostringstream what;
        what << "a " << width << " x " << height << " window, ";
        if (red_box.right < 0) {
            what << "no red";
        } else {
            what << "red within columns " << red_box.left << ".." << red_box.right << ", rows " << red_box.top << ".."
                 << red_box.bottom;
        }
        if (other != 0) {
            what << ", and 0x" << std::hex << other << " too";
        }
        what << std::dec << "; the square of";
        for (const auto &place : square_places(program, width, height, sized_by_desktop)) {
            what << " " << place.viewport << " is columns " << place.box.left << ".." << place.box.right << ", rows "
                 << place.box.top << ".." << place.box.bottom << ";";
        }
        *seen = what.str();
    }
    return "";
}

bool first_frame_shown(const Connection &x, Window window, const Program &program, bool sized_by_desktop)
{
    const int cx = static_cast<int>(program.width / 2), cy = static_cast<int>(program.height / 2);
    switch (program.first_frame) {
    case FirstFrame::red_square: {
        XWindowAttributes attributes;
        if (!x.attributes(window, &attributes)) {
            return false;
        }
        // Red at the middle of the square, wherever the viewport put it.
        auto places = square_places(program, static_cast<unsigned>(attributes.width),
                                    static_cast<unsigned>(attributes.height), sized_by_desktop);
        return std::any_of(places.begin(), places.end(), [&](const SquarePlace &place) {
            return x.pixel(window, (place.box.left + place.box.right) / 2, (place.box.top + place.box.bottom) / 2) ==
                   red;
        });
    }
    case FirstFrame::cleared:
        return x.pixel(window, cx, cy) == 0u;
    case FirstFrame::anything: {
        auto pixels = x.pixels(window, 0, 0, program.width, program.height);
        return std::any_of(pixels.begin(), pixels.end(), [](std::uint32_t p) { return (p & 0xffffff) != 0; });
    }
    }
    return false;
}

namespace {

// The program's window among the candidates: the one of its size (or any,
// where the desktop sizes windows itself), once viewable. GLFW and SDL keep
// unmapped helper windows besides.
Window main_window(const Connection &x, const std::vector<Window> &windows, const Program &program, std::string *seen,
                   bool sized_by_desktop)
{
    for (Window window : windows) {
        XWindowAttributes attributes;
        if (x.attributes(window, &attributes) && attributes.map_state == IsViewable &&
            (sized_by_desktop || (attributes.width == static_cast<int>(program.width) &&
                                  attributes.height == static_cast<int>(program.height)))) {
            x.watch_drawing(window);
            return window;
        }
    }
    if (seen != nullptr) {
        *seen = windows.empty() ? "no window of the program" : "no viewable window of its size";
    }
    return None;
}

}  // namespace

Window wait_first_frame(const Connection &x, pid_t pid, const Program &program, std::string *seen, Duration timeout,
                        bool sized_by_desktop)
{
    const auto windows_of_the_process = [&] { return x.windows_of(pid); };
    return wait_first_frame(x, windows_of_the_process, program, seen, timeout, sized_by_desktop);
}

Window wait_first_frame(const Connection &x, const std::function<std::vector<Window>()> &candidates,
                        const Program &program, std::string *seen, Duration timeout, bool sized_by_desktop)
{
    Window window = None;
    std::string last;
    bool shown = x.wait_for(
        [&] {
            window = main_window(x, candidates(), program, &last, sized_by_desktop);
            if (window == None) {
                return false;
            }
            auto middle = x.pixel(window, static_cast<int>(program.width / 2), static_cast<int>(program.height / 2));
            std::ostringstream what;
            what << "window 0x" << std::hex << window << " shows ";
            if (middle) {
                what << "0x" << *middle << " at its middle";
            } else {
                what << "nothing readable";
            }
            last = what.str();
            return first_frame_shown(x, window, program, sized_by_desktop);
        },
        timeout);
    if (!shown && seen != nullptr) {
        *seen = program.name + " showed no first frame; last seen: " + last;
    }
    return shown ? window : None;
}

void ask_to_quit(const Desktop &desktop, Window window, const Program &program)
{
    if (program.quit_key.empty()) {
        send_close_request(desktop.x(), window);
    } else {
        desktop.input().key(window, program.quit_key);
    }
}

std::string unclean_exit(Process &process, const std::string &output, Duration timeout)
{
    std::ostringstream problem;
    auto status = process.wait_exit(timeout);
    if (!status) {
        problem << "still running at the deadline; ";
    } else if (!(*status == exited_with(0))) {
        problem << "ended with " << *status << "; ";
    }
    if (process.out() != output) {
        problem << "wrote \"" << process.out() << "\" instead of \"" << output << "\"; ";
    }
    if (!process.err().empty()) {
        problem << "wrote on standard error: " << process.err();
    }
    return problem.str();
}

}  // namespace harness
