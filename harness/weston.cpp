// weston, headless, with its XWayland: weston chooses the display and names
// it in its log, draws its own frames around X windows, places windows
// itself, and shows the screen through weston-screenshooter.

#include "x_server.h"

#include "display_numbers.h"
#include "failure.h"
#include "tool_paths.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace harness {

namespace {

// A desktop background of the backdrop's colour and no panel or animations,
// so that screenshots show windows and nothing else.
void write_config(const std::string &path)
{
    char colour[16];
    std::snprintf(colour, sizeof colour, "0xff%06x", backdrop_colour);
    std::ofstream(path) << "[core]\nidle-time=0\n"
                        << "[shell]\nbackground-color=" << colour << "\npanel-position=none\nlocking=false\n"
                        << "animation=none\nclose-animation=none\nstartup-animation=none\nfocus-animation=none\n";
}

// The light grey of the frames that weston draws around X windows.
bool frame_grey(std::uint32_t p)
{
    const int r = static_cast<int>(p >> 16 & 0xff), g = static_cast<int>(p >> 8 & 0xff), b = static_cast<int>(p & 0xff);
    return r >= 0x90 && std::abs(r - g) < 8 && std::abs(g - b) < 8;
}

class Weston : public XServer {
public:
    explicit Weston(const std::string &home) : runtime_(home + "/runtime")
    {
        socket_ = "wayland-test-" + std::to_string(getpid());
        const std::string config = home + "/.config/weston.ini";
        write_config(config);
        // weston 10 logs its failed bind of a display's abstract socket before it
        // reads errno. Its log's timestamp calls localtime(), which, with TZ unset,
        // looks for /etc/localtime on every call; where that file is missing, as
        // on a freshly installed minimal system, errno becomes ENOENT. weston then
        // takes the display all the same: it unlinks the socket file of the Xvfb
        // that holds the number, binds its own and reports the number, and the
        // test ends up on another test's Xvfb. With TZ set, localtime() reads no
        // file once it has the zone, errno stays EADDRINUSE and weston moves on.
        // The sizes are strings of their own before they follow a literal:
        // GCC 12 at -O2 on i386 takes "literal" + std::to_string(...) for an
        // overlapping copy (a false -Wrestrict).
        const std::string width = std::to_string(screen_size.width), height = std::to_string(screen_size.height);
        auto process = std::make_unique<Process>(
            tools::weston, StartOptions{.args = {"--config=" + config, "--backend=headless-backend.so", "--use-pixman",
                                                 "--width=" + width, "--height=" + height, "--xwayland",
                                                 "--socket=" + socket_, "--idle-time=0", "--debug"},
                                        .env = {{"XDG_RUNTIME_DIR", runtime_},
                                                {"WAYLAND_DISPLAY", std::nullopt},
                                                {"DISPLAY", std::nullopt},
                                                {"TZ", "UTC"}}});
        // weston names the display that XWayland will serve: "xserver listening on display :N".
        const std::string marker = "xserver listening on display ";
        auto named = wait_for_result<std::monostate>(unless_ended(
            *process, "weston", "it started XWayland", [&] { return process->err().find(marker) != std::string::npos; },
            "no display named"));
        if (!named) {
            fail(named.done() ? named.seen() : "weston did not start XWayland: " + process->err());
        }
        const std::string log = process->err();
        const size_t at = log.find(marker) + marker.size();
        const std::string display = log.substr(at, log.find_first_of(" \n", at) - at);
        // The display is weston's only if weston holds the display's abstract
        // socket, which clients try first.
        if (!holds_display_socket(process->pid(), display)) {
            process->stop();
            remove_leftovers(display, process->pid(), 0);
            fail("weston reports display " + display + ", whose socket is another process's: " + log);
        }
        started(std::move(process), display);
    }

    ~Weston() override { stop(); }

    Image screenshot(const Connection &) const override
    {
        // weston-screenshooter writes a PNG into its working folder.
        const std::string folder = runtime_ + "/screenshot";
        std::filesystem::remove_all(folder);
        std::filesystem::create_directory(folder);
        Process shooter("/bin/sh", {.args = {"-c", "cd \"$0\" && exec \"$1\"", folder, tools::weston_screenshooter},
                                    .env = {{"XDG_RUNTIME_DIR", runtime_}, {"WAYLAND_DISPLAY", socket_}}});
        if (shooter.wait_exit() != exited_with(0)) {
            fail("weston-screenshooter failed: " + shooter.err());
        }
        for (const auto &entry : std::filesystem::directory_iterator(folder)) {
            if (entry.path().extension() == ".png") {
                return read_png(entry.path().string());
            }
        }
        fail("weston-screenshooter wrote no PNG");
    }

    // XWayland's coordinates are not weston's: the window is found on the
    // screen by the light grey frame that weston draws around it, its body
    // by where the frame gives way, along the frame's middle lines.
    std::vector<Point> on_screen(const Connection &x, Window window, const std::vector<Point> &points,
                                 const Image &screen) const override
    {
        Box frame{.left = screen.width, .top = screen.height, .right = -1, .bottom = -1};
        for (int y = 0; y < screen.height; ++y) {
            for (int x_ = 0; x_ < screen.width; ++x_) {
                if (frame_grey(screen.at(x_, y))) {
                    frame = {.left = std::min(frame.left, x_),
                             .top = std::min(frame.top, y),
                             .right = std::max(frame.right, x_),
                             .bottom = std::max(frame.bottom, y)};
                }
            }
        }
        XWindowAttributes attributes;
        if (frame.right < 0 || !x.attributes(window, &attributes)) {
            return {};
        }
        const int cx = (frame.left + frame.right) / 2, cy = (frame.top + frame.bottom) / 2;
        int left = frame.left, top = frame.top;
        while (left < cx && frame_grey(screen.at(left, cy))) {
            ++left;
        }
        while (top < cy && frame_grey(screen.at(cx, top))) {
            ++top;
        }
        if (frame.right - left + 1 < attributes.width || frame.bottom - top + 1 < attributes.height) {
            return {};  // no frame that holds the window's body
        }
        std::vector<Point> on_screen;
        on_screen.reserve(points.size());
        for (const Point &point : points) {
            on_screen.push_back({.x = left + point.x, .y = top + point.y});
        }
        return on_screen;
    }

private:
    std::string runtime_, socket_;
};

std::unique_ptr<XServer> start_weston(const ServerSetup &setup)
{
    return std::make_unique<Weston>(setup.home);
}

constexpr Tool weston_tools[]{{.name = "weston, weston-screenshooter and Xwayland", .path = tools::weston}};

}  // namespace

extern constinit const ServerKind weston_server{.start = start_weston, .tools = weston_tools};

}  // namespace harness
