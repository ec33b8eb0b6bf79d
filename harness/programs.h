// The programs under test and the benchmark's peers, and what they do, in
// the words the tests use: the first frame shown, the close request, the
// quit, a clean exit with its output.
#pragma once

#include "desktop.h"

#include <cstdint>
#include <functional>
#include <string>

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

// Whether the window shows the program's first frame.
bool first_frame_shown(const Connection &x, Window window, const Program &program);
// Waits for the process's window of the program's size, viewable, with its
// first frame; None at the deadline, and then what was seen last in `seen`.
Window wait_first_frame(const Connection &x, pid_t pid, const Program &program, std::string *seen = nullptr,
                        Duration timeout = default_timeout);
// The same among the windows that `candidates` names at each check: for a
// client that the server cannot tell by its process, as one over TCP.
Window wait_first_frame(const Connection &x, const std::function<std::vector<Window>()> &candidates,
                        const Program &program, std::string *seen = nullptr, Duration timeout = default_timeout);

// Asks the program to end as its user would: its quit key, or the close request.
void ask_to_quit(const Desktop &desktop, Window window, const Program &program);

// Waits for the process to end; empty when it ended by itself with status 0,
// having written `output` and nothing on standard error; else what it did.
std::string unclean_exit(Process &process, const std::string &output, Duration timeout = default_timeout);

}  // namespace harness
