// The programs under test and the benchmark's peers, and what they do, in
// the words the tests use: the first frame shown, the square, the close
// request, the quit, a clean exit with its output.
#pragma once

#include "desktop.h"
#include "square.h"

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
    std::string name{};  // for messages: "glwindow"
    std::string path{};
    Size size{};  // of the window it asks for
    FirstFrame first_frame = FirstFrame::anything;
    std::string quit_key{};        // the key that ends it; empty: the close request ends it
    std::string startup_output{};  // what it writes on standard output as it starts
    // Where a desktop says that the program is meant not to start there.
    std::string Refusals::*refusal = nullptr;
    Point middle() const { return {.x = static_cast<int>(size.width / 2), .y = static_cast<int>(size.height / 2)}; }
};

// glwindow's start-up line for a direct and for an indirect context.
inline constexpr char direct_line[] = "Direct GLX rendering context obtained\n";
inline constexpr char indirect_line[] = "Indirect GLX rendering context obtained\n";
// The colour of glwindow's square.
constexpr std::uint32_t red = 0xff0000;

const Program &glwindow();
const Program &transparent();

// The line that the program writes on standard error where the desktop is
// meant to refuse it (its row's Refusals); empty where it starts there.
std::string refusal(const DesktopDescription &desktop, const Program &program);

// Sends the window manager's close request straight to the window: a
// WM_PROTOCOLS client message whose first word is WM_DELETE_WINDOW. The
// format and the event's window field can be other than a window manager's.
struct CloseRequest {
    int format = 32;
    Window window_field = None;  // None: the window itself
};
void send_close_request(const Connection &x, Window window, const CloseRequest &request = {});

// A window's size and pixels, as RGB, read back from the server at once.
struct WindowPixels {
    Size size{};
    std::vector<std::uint32_t> rgb{};
    std::uint32_t at(unsigned x, unsigned y) const { return rgb[static_cast<size_t>(y) * size.width + x]; }
};
// Nothing, with why, where the window cannot be read.
Result<WindowPixels> read_window(const Connection &x, Window window);

// Which of the square's places the window's red pixels cover exactly, black
// all around; else what the window shows. From the server, or from pixels
// read back before.
Result<std::string> square_shown(const Connection &x, Window window, const Program &program, Sizing sizing);
Result<std::string> square_shown(const WindowPixels &window, const Program &program, Sizing sizing);

// Whether the window shows the program's first frame.
bool first_frame_shown(const Connection &x, Window window, const Program &program, Sizing sizing);

// How to wait for a first frame.
struct FrameWait {
    Duration timeout = default_timeout;
    // Where the window manager sizes windows, the window may have a size
    // other than the program's.
    Sizing sizing = Sizing::by_program;
};
// Waits for the process's window, viewable, with its first frame; at the
// deadline, what was seen last; at once, where the process ends first, how it
// ended and what it wrote on standard error (ended_before).
Result<Window> wait_first_frame(const Connection &x, Process &process, const Program &program,
                                const FrameWait &wait = {});
// The same among the windows that `candidates` names at each check: for a
// client that the server cannot tell by its process, as one over TCP, or
// where other windows stand for the process's (xpra's copies).
Result<Window> wait_first_frame(const Connection &x, Process &process,
                                const std::function<std::vector<Window>()> &candidates, const Program &program,
                                const FrameWait &wait = {});

// Asks the program to end as its user would: its quit key, or the close request.
void ask_to_quit(const Desktop &desktop, Window window, const Program &program);

// Waits for the process to end by itself with status 0, having written
// `output` and nothing on standard error; else what it did.
Check clean_exit(Process &process, const std::string &output, Duration timeout = default_timeout);

// A line that the click stopwatch prints: a whole number of seconds.
bool whole_seconds(const std::string &line);

}  // namespace harness
