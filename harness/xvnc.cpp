// TigerVNC's Xvnc: an X server whose screen a VNC viewer shows. No viewer is
// connected: Xvnc listens for one on a socket in the desktop's private
// runtime folder alone, on no TCP port, and its root window is the screen.

#include "x_server.h"

#include "tool_paths.h"

namespace harness {

namespace {

class Xvnc : public DisplayFdServer {
public:
    explicit Xvnc(const ServerSetup &setup)
    {
        const std::string socket = *setup.environment.at("XDG_RUNTIME_DIR") + "/vnc";
        start_server("Xvnc", tools::xvnc,
                     {"-geometry", screen_geometry(), "-depth", "24", "-rfbport", "-1", "-rfbunixpath", socket,
                      "-SecurityTypes", "None", "-nolisten", "tcp"});
    }

    ~Xvnc() override { stop(); }
};

std::unique_ptr<XServer> start_xvnc(const ServerSetup &setup)
{
    return std::make_unique<Xvnc>(setup);
}

constexpr Tool xvnc_tools[]{{.name = "Xvnc", .path = tools::xvnc}};

}  // namespace

extern constinit const ServerKind xvnc_server{.start = start_xvnc, .tools = xvnc_tools};

}  // namespace harness
