// sway, headless, with its Xwayland. sway refuses to run as root: it runs as
// the user nobody in the desktop's private home, and lets root into its
// Xwayland. sway starts Xwayland with no authority file (nor could one of a
// user ID that names no user be let in: Xwayland admits its own user by
// name); that Xwayland admits nobody's clients and root's alone. Its own X
// window manager manages windows; grim shows the screen.

#include "x_server.h"

#include "failure.h"
#include "tool_paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace harness {

namespace {

// Whether a helper program ends with status 0.
bool answers(const std::string &program, const StartOptions &options)
{
    Process process(program, options);
    return process.wait_exit() == exited_with(0);
}

class Sway : public CompositorServer {
public:
    // sway's X window manager, inside sway, owns WM_S0 once it manages windows.
    explicit Sway(const std::string &home) : CompositorServer("sway", {"WM_S0"}), home_(home)
    {
        // The private home and its folders become nobody's, and the
        // configuration one that nobody can read.
        const passwd *nobody = getpwnam("nobody");
        if (nobody == nullptr) {
            fail("no user nobody to run sway as");
        }
        const std::string runtime = home + "/runtime", config = home + "/.config/sway.config";
        std::filesystem::copy_file(tools::sway_config, config);
        char colour[8];
        std::snprintf(colour, sizeof colour, "#%06x", backdrop_colour);
        std::ofstream(config, std::ios::app)
            << "output * mode " << screen_geometry() << " bg " << colour << " solid_color\n";
        std::filesystem::permissions(config, std::filesystem::perms(0644));
        for (const char *sub : {"", "/.config", "/.cache", "/runtime"}) {
            if (chown((home + sub).c_str(), nobody->pw_uid, nobody->pw_gid) != 0) {
                fail_system("chown " + home + sub);
            }
        }
        as_nobody_ = {"--reuid=" + std::to_string(nobody->pw_uid), "--regid=" + std::to_string(nobody->pw_gid),
                      "--clear-groups"};
        // setpriv and env run sway in their own process: its pid is sway's. env
        // clears the environment, so that nothing of root's reaches it.
        const char *path = std::getenv("PATH");
        std::vector<std::string> args = as_nobody_;
        args.insert(args.end(),
                    {"env", "-i", std::string("PATH=") + (path != nullptr ? path : "/usr/bin:/bin"), "HOME=" + home,
                     "XDG_CONFIG_HOME=" + home + "/.config", "XDG_CACHE_HOME=" + home + "/.cache",
                     "XDG_RUNTIME_DIR=" + runtime, "WLR_BACKENDS=headless", "WLR_LIBINPUT_NO_DEVICES=1",
                     "WLR_RENDERER=pixman", tools::sway, "-c", config});
        auto process = std::make_unique<Process>(tools::setpriv, StartOptions{.args = args});
        // Its configuration writes Xwayland's display name into the runtime folder.
        const std::string display = display_written_to(runtime + "/x-display", *process, "sway");
        find_sockets(*process, runtime);
        // Each wait ends as soon as sway has ended.
        const auto until = [&](const std::string &awaited, std::function<bool()> condition, const std::string &fault) {
            auto done =
                wait_for_result<std::monostate>(unless_ended(*process, "sway", awaited, std::move(condition), fault));
            if (!done) {
                fail(done.done() ? done.seen() : fault + ": " + process->err());
            }
        };
        const auto ipc_answers = [&] {
            return answers(tools::swaymsg, {.args = {"-t", "get_version"}, .env = tools_env_});
        };
        until("it answered on its IPC socket", ipc_answers, "sway does not answer on its IPC socket");
        // Its Xwayland admits nobody alone: nobody lets root in.
        std::vector<std::string> xhost = as_nobody_;
        xhost.insert(xhost.end(), {tools::xhost, "+si:localuser:root"});
        const auto root_let_in = [&] {
            return answers(tools::setpriv, {.args = xhost, .env = {{"DISPLAY", display}}});
        };
        until("its Xwayland let root in", root_let_in, "sway's Xwayland does not let root in");
        started(std::move(process), display);
    }

    Environment tool_environment() const override { return tools_env_; }

    Image screenshot(const Connection &) const override
    {
        // grim, as root, on sway's Wayland socket.
        const std::string png = home_ + "/runtime/screenshot.png";
        Process grim(tools::grim,
                     {.args = {png}, .env = {{"XDG_RUNTIME_DIR", home_ + "/runtime"}, {"WAYLAND_DISPLAY", wayland_}}});
        if (grim.wait_exit() != exited_with(0)) {
            fail("grim failed: " + grim.err());
        }
        return read_png(png);
    }

private:
    // Its IPC socket, for swaymsg, and its Wayland socket, for grim.
    void find_sockets(Process &sway, const std::string &runtime)
    {
        for (const auto &entry : std::filesystem::directory_iterator(runtime)) {
            const std::string file = entry.path().filename().string();
            if (file.rfind("sway-ipc.", 0) == 0) {
                tools_env_["SWAYSOCK"] = entry.path().string();
            } else if (file.rfind("wayland-", 0) == 0 && entry.path().extension() != ".lock") {
                wayland_ = file;
            }
        }
        if (tools_env_.count("SWAYSOCK") == 0 || wayland_.empty()) {
            fail("sway made no IPC or Wayland socket: " + sway.err());
        }
    }

    std::string home_, wayland_;
    std::vector<std::string> as_nobody_;
    Environment tools_env_;
};

std::unique_ptr<XServer> start_sway(const ServerSetup &setup)
{
    return std::make_unique<Sway>(setup.home);
}

constexpr Tool sway_tools[]{{.name = "sway", .path = tools::sway},
                            {.name = "swaymsg", .path = tools::swaymsg},
                            {.name = "grim", .path = tools::grim},
                            {.name = "setpriv", .path = tools::setpriv},
                            {.name = "xhost", .path = tools::xhost}};

}  // namespace

extern constinit const ServerKind sway_server{.start = start_sway, .tools = sway_tools};

}  // namespace harness
