// KWin's Wayland session, in a window on an Xvfb of its own (its X11
// windowed backend), with its Xwayland on a display that the harness gives
// it. The outer Xvfb's screen is KWin's composited output, pixel for pixel,
// and so the screenshot: KWin without a GPU has no screenshot interface of
// its own on every release.

#include "x_server.h"

#include "display_numbers.h"
#include "failure.h"
#include "tool_paths.h"

#include <filesystem>

namespace harness {

namespace {

class KWinWayland : public CompositorServer {
public:
    // KWin is the X window manager of its Xwayland.
    explicit KWinWayland(const ServerSetup &setup) : CompositorServer("KWin", {"WM_S0"}), outer_(start_xvfb({}))
    {
        outer_x_ = std::make_unique<Connection>(outer_->display(), outer_->cookie());
        // Debian's kwin_wayland carries a file capability (cap_sys_resource on
        // Debian 12), which the bounding set of a container may lack, and
        // execve then fails: a copy carries none.
        const std::string binary = setup.home + "/kwin_wayland";
        std::filesystem::copy_file(tools::kwin_wayland, binary);
        // KWin runs the program named after its options once its Xwayland is
        // up, with DISPLAY set: that one writes the display's name.
        const std::string named = setup.home + "/runtime/x-display";
        Environment env = setup.environment;
        env["DISPLAY"] = outer_->display();
        env["XAUTHORITY"] = outer_->authority_file();
        env["WAYLAND_DISPLAY"] = std::nullopt;
        // Left to choose a display itself, KWin tries the numbers from 0 up
        // and, at each one without a lock file, unlinks the socket file before
        // it tries the abstract socket: it deleted the socket files of the
        // lock-less Xvfb servers of other tests (and of the user's own) below
        // the number it came to. Its Xwayland listens on the sockets handed to it.
        std::vector<std::string> args{"--x11-display", outer_->display(),
                                      "--width",       std::to_string(screen_size.width),
                                      "--height",      std::to_string(screen_size.height)};
        args.insert(args.end(), {"--socket", "wayland-desktop", "--no-lockscreen", "--xwayland"});
        for (const int socket : display_.sockets()) {
            args.insert(args.end(), {"--xwayland-fd", std::to_string(socket)});
        }
        // Its Xwayland admits the holders of a cookie of the harness's own.
        make_authority();
        args.insert(args.end(), {"--xwayland-display", display_.name(), "--xwayland-xauthority", authority_file_});
        args.push_back("sh -c 'echo \"$DISPLAY\" >" + named + ".part && mv " + named + ".part " + named + "'");
        auto process = std::make_unique<Process>(
            binary, StartOptions{.args = args, .env = env, .inherited_fds = display_.sockets()});
        const std::string display = display_written_to(named, *process, "KWin");
        if (display != display_.name()) {
            fail("KWin's Xwayland is on " + display + ", not on the display it was given, " + display_.name());
        }
        started(std::move(process), display);
    }

    // Before the outer Xvfb goes.
    ~KWinWayland() override { shut_down(); }

    Image screenshot(const Connection &) const override { return outer_x_->root_image(); }

private:
    ReservedDisplay display_;  // goes once KWin and its Xwayland have
    std::unique_ptr<XServer> outer_;
    std::unique_ptr<Connection> outer_x_;
};

std::unique_ptr<XServer> start_kwin_wayland(const ServerSetup &setup)
{
    return std::make_unique<KWinWayland>(setup);
}

constexpr Tool kwin_wayland_tools[]{{.name = "kwin_wayland", .path = tools::kwin_wayland},
                                    {.name = "Xvfb", .path = tools::xvfb}};

}  // namespace

extern constinit const ServerKind kwin_wayland_server{.start = start_kwin_wayland, .tools = kwin_wayland_tools};

}  // namespace harness
