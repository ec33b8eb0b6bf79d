// Xorg itself, headless, as root: with the dummy video driver and a
// configuration of the harness's own, as people run it on a machine without
// a screen; or as the X server of an xrdp session, with xorgxrdp's driver
// and the configuration it ships, started as xrdp-sesman starts it (no RDP
// client need be connected for programs to draw). Its log goes to the
// desktop's private home; its root window is the screen.

#include "x_server.h"

#include "tool_paths.h"

#include <filesystem>
#include <fstream>

namespace harness {

namespace {

// The dummy driver's one screen, of the Xvfb screens' size, with no input
// device but XTest's: nothing of the machine's is read.
static_assert(screen_size == Size{.width = 1280, .height = 1024}, "the mode line below is of the screen's size");
constexpr char dummy_config[] = R"(Section "ServerFlags"
    Option "AutoAddDevices" "false"
    Option "AutoAddGPU" "false"
    Option "DontVTSwitch" "true"
EndSection
Section "Device"
    Identifier "dummy"
    Driver "dummy"
    VideoRam 256000
EndSection
Section "Monitor"
    Identifier "monitor"
    HorizSync 5.0 - 1000.0
    VertRefresh 5.0 - 200.0
    Modeline "1280x1024" 109.00 1280 1368 1496 1712 1024 1027 1034 1063 -hsync +vsync
EndSection
Section "Screen"
    Identifier "screen"
    Device "dummy"
    Monitor "monitor"
    DefaultDepth 24
    SubSection "Display"
        Depth 24
        Modes "1280x1024"
        Virtual 1280 1024
    EndSubSection
EndSection
)";

class Xorg : public DisplayFdServer {
public:
    // `xrdp`: xorgxrdp's session server; otherwise the dummy driver.
    Xorg(const ServerSetup &setup, bool xrdp)
    {
        const std::string home = setup.home;
        std::vector<std::string> args{"-noreset", "-nolisten", "tcp", "-logfile", home + "/xorg.log"};
        Environment env;
        if (xrdp) {
            // Relative to /etc/X11, where xorgxrdp puts it; the driver's
            // sockets for xrdp in the private runtime folder. Its screen is
            // 1024 x 768 until an RDP client asks for another size, or the
            // size that xrdp-sesman passes on from the client's first request
            // is set, which the driver takes as it starts.
            args.insert(args.end(), {"-config", "xrdp/xorg.conf"});
            env["XRDP_SOCKET_PATH"] = *setup.environment.at("XDG_RUNTIME_DIR");
            env["XRDP_START_WIDTH"] = std::to_string(screen_size.width);
            env["XRDP_START_HEIGHT"] = std::to_string(screen_size.height);
        } else {
            const std::string config = home + "/xorg.conf", config_folder = home + "/xorg.conf.d";
            std::ofstream(config) << dummy_config;
            std::filesystem::create_directory(config_folder);
            args.insert(args.end(), {"-config", config, "-configdir", config_folder, "-novtswitch", "-sharevts"});
        }
        start_server(xrdp ? "Xorg with xorgxrdp" : "Xorg with the dummy driver", tools::xorg, args, env);
    }

    ~Xorg() override { stop(); }
};

std::unique_ptr<XServer> start_xorg(const ServerSetup &setup)
{
    return std::make_unique<Xorg>(setup, false);
}

std::unique_ptr<XServer> start_xorgxrdp(const ServerSetup &setup)
{
    return std::make_unique<Xorg>(setup, true);
}

constexpr Tool xorg_tools[]{{.name = "Xorg", .path = tools::xorg},
                            {.name = "the dummy driver of Xorg", .path = tools::xorg_dummy_driver}};
constexpr Tool xorgxrdp_tools[]{{.name = "Xorg", .path = tools::xorg},
                                {.name = "xorgxrdp", .path = tools::xorgxrdp_driver}};

}  // namespace

extern constinit const ServerKind xorg_server{.start = start_xorg, .tools = xorg_tools};
extern constinit const ServerKind xorgxrdp_server{.start = start_xorgxrdp, .tools = xorgxrdp_tools};

}  // namespace harness
