// GNOME Shell: its headless Wayland session with its Xwayland, which admits
// the holders of its cookie; and, on X too, how it leaves the overview it
// starts in. Its screen comes from its own screenshot interface on D-Bus.

#include "gnome.h"

#include "x_server.h"

#include "dbus.h"
#include "display_numbers.h"
#include "failure.h"
#include "tool_paths.h"

#include <systemd/sd-bus.h>

#include <filesystem>
#include <stdexcept>

namespace harness {

namespace {

const BusObject gnome_shell{.service = "org.gnome.Shell", .path = "/org/gnome/Shell"};

// The display numbers that its log names: "Using public X11 display :1,
// (using :2 for managed services)".
struct Displays {
    std::string public_display{}, managed_services{};
};
Result<Displays> displays_in(const std::string &log)
{
    const std::string public_marker = "Using public X11 display ", managed_marker = "(using ";
    const size_t at = log.find(public_marker);
    const size_t end = at == std::string::npos ? at : log.find(',', at);
    const size_t managed = end == std::string::npos ? end : log.find(managed_marker, end);
    const size_t managed_end = managed == std::string::npos ? managed : log.find(' ', managed + managed_marker.size());
    if (managed_end == std::string::npos) {
        return not_yet("no X display in its log");
    }
    const size_t public_start = at + public_marker.size(), managed_start = managed + managed_marker.size();
    return Displays{.public_display = log.substr(public_start, end - public_start),
                    .managed_services = log.substr(managed_start, managed_end - managed_start)};
}

// Its Xwayland's authority file, which it writes into its runtime folder.
Result<std::string> authority_file_in(const std::string &runtime)
{
    for (const auto &entry : std::filesystem::directory_iterator(runtime)) {
        if (entry.path().filename().string().rfind(".mutter-Xwaylandauth.", 0) == 0) {
            return entry.path().string();
        }
    }
    return not_yet("no .mutter-Xwaylandauth file in " + runtime);
}

class GnomeShell : public CompositorServer {
public:
    // GNOME Shell is the X window and compositing manager of its Xwayland.
    explicit GnomeShell(const ServerSetup &setup)
        : CompositorServer("GNOME Shell", {"WM_S0", "_NET_WM_CM_S0"}), environment_(setup.environment)
    {
        const std::string runtime = *setup.environment.at("XDG_RUNTIME_DIR");
        Environment env = setup.environment;
        env["XDG_SESSION_TYPE"] = "wayland";
        env["DISPLAY"] = std::nullopt;
        env["WAYLAND_DISPLAY"] = std::nullopt;
        auto process = std::make_unique<Process>(
            tools::gnome_shell, StartOptions{.args = {"--headless", "--wayland", "--virtual-monitor", screen_geometry(),
                                                      "--wayland-display", "wayland-desktop"},
                                             .env = env});
        auto displays =
            wait_for_result<Displays>(unless_ended<Displays>(*process, "GNOME Shell", "it named its X displays", [&] {
                return displays_in(process->err() + process->out());
            }));
        if (!displays) {
            fail(displays.done() ? displays.seen()
                                 : "GNOME Shell named no X display (" + displays.seen() + "): " + process->err());
        }
        // Killed, it leaves both its displays' sockets and lock files.
        auto give_up = [&](const std::string &what) {
            const std::string log = process->err();
            const bool stuck = stuck_in_a_fork(*process);
            process->stop();
            std::error_code error;
            std::filesystem::remove(authority_file_, error);
            for (const auto &display : {displays->public_display, displays->managed_services}) {
                remove_leftovers(display, process->pid(), socket_file_inode(display));
            }
            if (stuck) {
                throw StuckAtStart(what + ", stuck in a fork: " + log);
            }
            fail(what + ": " + log);
        };
        auto authority = wait_for_result<std::string>(unless_ended<std::string>(
            *process, "GNOME Shell", "its Xwayland's authority file", [&] { return authority_file_in(runtime); }));
        if (!authority) {
            give_up("GNOME Shell's Xwayland has no authority file (" + authority.seen() + ")");
        }
        authority_file_ = *authority;
        cookie_ = cookie_in(authority_file_);
        // Its Xwayland answers only once GNOME Shell runs: where it hangs, the
        // test fails on that, not on Xlib's endless wait.
        if (auto answered = answers(displays->public_display); !answered) {
            give_up("GNOME Shell's Xwayland does not answer (" + answered.seen() + ")");
        }
        if (auto left = leave_overview(environment_); !left) {
            give_up("GNOME Shell " + left.seen());
        }
        managed_services_ = displays->managed_services;
        managed_services_inode_ = socket_file_inode(managed_services_);
        started(std::move(process), displays->public_display);
    }

    ~GnomeShell() override
    {
        const CleaningUp cleaning;
        // It removes the files of both its displays; killed, it leaves them.
        shut_down();
        const auto status = process().wait_exit(no_wait);
        remove_leftovers(managed_services_, process().pid(), status && status->exited ? 0 : managed_services_inode_);
    }

    // GNOME Shell's screenshot interface, which answers only a caller that
    // owns the name of GNOME's own screenshot tool.
    Image screenshot(const Connection &) const override
    {
        const std::string png = *environment_.at("XDG_RUNTIME_DIR") + "/screenshot.png";
        std::filesystem::remove(png);
        BusClient bus(*environment_.at("DBUS_SESSION_BUS_ADDRESS"));
        if (auto owned = bus.own("org.gnome.Screenshot"); !owned) {
            fail(owned.seen());
        }
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message *reply = nullptr;
        int success = 0;
        const char *written = nullptr;
        int code =
            sd_bus_call_method(bus.bus(), "org.gnome.Shell.Screenshot", "/org/gnome/Shell/Screenshot",
                               "org.gnome.Shell.Screenshot", "Screenshot", &error, &reply, "bbs", 0, 0, png.c_str());
        if (code >= 0) {
            code = sd_bus_message_read(reply, "bs", &success, &written);
        }
        const std::string failure = code < 0 ? (sd_bus_error_is_set(&error) != 0 ? error.message : bus_error(code))
                                             : (success == 0 ? "it says it failed" : "");
        const std::string file = written != nullptr ? written : png;
        sd_bus_message_unref(reply);
        sd_bus_error_free(&error);
        if (!failure.empty()) {
            fail("GNOME Shell took no screenshot: " + failure);
        }
        return read_png(file);
    }

private:
    Environment environment_;
    std::string managed_services_;
    ino_t managed_services_inode_ = 0;
};

std::unique_ptr<XServer> start_gnome_shell(const ServerSetup &setup)
{
    return std::make_unique<GnomeShell>(setup);
}

constexpr Tool gnome_shell_tools[]{{.name = "gnome-shell", .path = tools::gnome_shell}};

}  // namespace

extern constinit const ServerKind gnome_shell_server{.start = start_gnome_shell, .tools = gnome_shell_tools};

bool stuck_in_a_fork(const Process &shell)
{
    return !unexecuted_children_of(shell.pid()).empty();
}

Check leave_overview(const Environment &desktop)
{
    // OverviewActive reads true once the shell has started up; set to false,
    // it reads false once the overview has gone.
    BusClient bus(*desktop.at("DBUS_SESSION_BUS_ADDRESS"));
    auto overview_is = [&](bool shown) {
        return [&bus, shown]() -> Check {
            auto active = bus.property(gnome_shell, "org.gnome.Shell", "OverviewActive");
            if (!active) {
                return not_yet(active.seen());
            }
            return *active == shown ? holds()
                                    : not_yet(std::string("OverviewActive is ") + (*active ? "true" : "false"));
        };
    };
    if (auto started = wait_for_result<std::monostate>(overview_is(true)); !started) {
        return not_yet("never showed its overview (" + started.seen() + ")");
    }
    if (auto set = bus.set_property(gnome_shell, "org.gnome.Shell", "OverviewActive", false); !set) {
        return not_yet("did not leave its overview (" + set.seen() + ")");
    }
    if (auto left = wait_for_result<std::monostate>(overview_is(false)); !left) {
        return not_yet("stays in its overview (" + left.seen() + ")");
    }
    return holds();
}

}  // namespace harness
