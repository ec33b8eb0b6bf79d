// The programs under test and the benchmark's peers, and what they do, in
// the words the tests use: the first frame shown, the close request, the
// quit, a clean exit with its output.
#pragma once

#include "desktop.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace harness {

// What a program's window shows once its first frame is up.
enum class FirstFrame {
    red_square,  // red at the middle of the window (glwindow and its peers)
    cleared,     // every bit 0 at the middle (transparent and its peer)
    anything,    // any colour but black anywhere (glxgears)
};

struct Program {
    std::string name;  // for messages: "glwindow"
    std::string path;
    unsigned width, height;  // of its window
    FirstFrame first_frame;
    std::string quit_key;        // the key that ends it; empty: the close request ends it
    std::string startup_output;  // what it writes on standard output as it starts
};

// glwindow's start-up line for a direct and for an indirect context.
inline constexpr char direct_line[] = "Direct GLX rendering context obtained\n";
inline constexpr char indirect_line[] = "Indirect GLX rendering context obtained\n";
// The colour of glwindow's square.
constexpr std::uint32_t red = 0xff0000;

const Program &glwindow();
const Program &transparent();

// Sends the window manager's close request straight to the window: a
// WM_PROTOCOLS client message whose first word is WM_DELETE_WINDOW. The
// format and the event's window field can be other than a window manager's.
void send_close_request(const Connection &x, Window window, int format = 32, Window window_field = None);

// A rectangle of a window's pixels in X's coordinates, edges included.
struct Box {
    int left, top, right, bottom;
    bool contains(int x, int y) const { return x >= left && x <= right && y >= top && y <= bottom; }
};
// The pixels that glwindow's square covers: the middle half, in each
// direction, of the GL viewport of width x height, whose lower-left corner
// GL puts at the lower-left corner of a drawable `drawable_height` high.
Box square_in(unsigned width, unsigned height, unsigned drawable_height);

// Where glwindow's square may lie in its window, each place with what it
// means. The viewport is the window's size when GL first binds the context
// (right after the map request). Where the window manager sizes windows
// itself, its new size may come before that binding or after it: then the
// square is that of the size it gives, or that of the size the program asked
// for, which the drawing keeps. Its place then depends on GL's drawable:
// where it follows the window (on Xwayland), the viewport keeps its place at
// the window's lower-left corner; where it keeps the size of the first
// binding (Mesa on Xvfb), the drawable and the viewport lie at the window's
// upper-left corner.
struct SquarePlace {
    std::string viewport;  // "the window's 1278 x 1022"
    Box box;
};
std::vector<SquarePlace> square_places(const Program &program, unsigned window_width, unsigned window_height,
                                       bool sized_by_desktop);
// Which of the places the window's red pixels cover exactly, black all
// around; empty if none, and then what it shows in `seen`.
std::string square_shown(const Connection &x, Window window, const Program &program, bool sized_by_desktop,
                         std::string *seen = nullptr);

// Whether the window shows the program's first frame.
bool first_frame_shown(const Connection &x, Window window, const Program &program, bool sized_by_desktop = false);
// Waits for the process's window, viewable, with its first frame; None at the
// deadline, and then what was seen last in `seen`. The window has the
// program's size unless the desktop sizes windows itself.
Window wait_first_frame(const Connection &x, pid_t pid, const Program &program, std::string *seen = nullptr,
                        Duration timeout = default_timeout, bool sized_by_desktop = false);
// The same among the windows that `candidates` names at each check: for a
// client that the server cannot tell by its process, as one over TCP.
Window wait_first_frame(const Connection &x, const std::function<std::vector<Window>()> &candidates,
                        const Program &program, std::string *seen = nullptr, Duration timeout = default_timeout,
                        bool sized_by_desktop = false);

// Asks the program to end as its user would: its quit key, or the close request.
void ask_to_quit(const Desktop &desktop, Window window, const Program &program);

// Waits for the process to end; empty when it ended by itself with status 0,
// having written `output` and nothing on standard error; else what it did.
std::string unclean_exit(Process &process, const std::string &output, Duration timeout = default_timeout);

}  // namespace harness
