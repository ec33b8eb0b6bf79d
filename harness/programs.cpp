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

bool first_frame_shown(const Connection &x, Window window, const Program &program)
{
    const int cx = static_cast<int>(program.width / 2), cy = static_cast<int>(program.height / 2);
    switch (program.first_frame) {
    case FirstFrame::red_square:
        return x.pixel(window, cx, cy) == red;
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

// The program's window among the candidates: the one of its size, once
// viewable. GLFW and SDL keep unmapped helper windows besides.
Window main_window(const Connection &x, const std::vector<Window> &windows, const Program &program, std::string *seen)
{
    for (Window window : windows) {
        XWindowAttributes attributes;
        if (x.attributes(window, &attributes) && attributes.map_state == IsViewable &&
            attributes.width == static_cast<int>(program.width) &&
            attributes.height == static_cast<int>(program.height)) {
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

Window wait_first_frame(const Connection &x, pid_t pid, const Program &program, std::string *seen, Duration timeout)
{
    return wait_first_frame(
        x, [&] { return x.windows_of(pid); }, program, seen, timeout);
}

Window wait_first_frame(const Connection &x, const std::function<std::vector<Window>()> &candidates,
                        const Program &program, std::string *seen, Duration timeout)
{
    Window window = None;
    std::string last;
    bool shown = x.wait_for(
        [&] {
            window = main_window(x, candidates(), program, &last);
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
            return first_frame_shown(x, window, program);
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
