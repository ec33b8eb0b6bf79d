// xpra, as people use it to run programs of another machine in windows of
// their own screen: the programs run on the display of xpra's server (an
// Xvfb of the harness's, which xpra takes over with --use-display), and the
// screen, an Xvfb with the desktop's window manager and compositor, shows
// the copies of their windows that xpra's client, attached from it, draws.
// Neither reads the machine's xpra configuration; both keep their socket and
// logs in the desktop's private home, and use nothing that the harness does
// not start (no D-Bus, sound, mDNS, HTML or systemd).

#include "x_server.h"

#include "failure.h"
#include "tool_paths.h"

#include <filesystem>

namespace harness {

namespace {

// What neither end needs: the features that would reach past the desktop.
const std::vector<std::string> left_out{
    "--mdns=no",      "--pulseaudio=no", "--speaker=off",      "--microphone=off",  "--webcam=no", "--notifications=no",
    "--clipboard=no", "--printing=no",   "--file-transfer=no", "--dbus-control=no", "--opengl=no",
};

class Xpra : public Xvfb {
public:
    explicit Xpra(const ServerSetup &setup) : Xvfb({}), programs_(std::make_unique<Xvfb>(ServerOptions{}))
    {
        const std::string folder = setup.home + "/xpra", socket = folder + "/socket";
        std::filesystem::create_directories(folder + "/configuration");
        Environment env = setup.environment;
        for (const char *variable : {"XPRA_SYSTEM_CONF_DIRS", "XPRA_USER_CONF_DIRS", "XPRA_DEFAULT_CONF_DIRS"}) {
            env[variable] = folder + "/configuration";  // empty: xpra's own defaults
        }
        std::vector<std::string> server_args{
            "start",
            programs_->display(),
            "--use-display=yes",
            "--daemon=no",
            "--bind=" + socket,
            "--socket-dirs=" + folder,
            "--log-dir=" + folder,
            "--html=off",
            "--systemd-run=no",
            "--dbus-launch=",
            "--dbus-proxy=no",
            "--start-new-commands=no",
        };
        server_args.insert(server_args.end(), left_out.begin(), left_out.end());
        env["XAUTHORITY"] = programs_->authority_file();
        server_ = std::make_unique<Process>(tools::xpra, StartOptions{.args = server_args, .env = env});
        if (!wait_until([&] { return std::filesystem::exists(socket) || !server_->running(); }) ||
            !server_->running()) {
            fail("xpra's server did not start: " + server_->err());
        }
        // The client on this display, drawing losslessly; it says when it has attached.
        env["DISPLAY"] = display();
        env["XAUTHORITY"] = authority_file();
        std::vector<std::string> client_args{"attach", "socket:" + socket, "--encoding=rgb", "--tray=no",
                                             "--system-tray=no"};
        client_args.insert(client_args.end(), left_out.begin(), left_out.end());
        client_ = std::make_unique<Process>(tools::xpra, StartOptions{.args = client_args, .env = env});
        const std::string attached = "Attached to ";
        const auto has_attached = [&] { return (client_->out() + client_->err()).find(attached) != std::string::npos; };
        if (!wait_until([&] { return has_attached() || !client_->running(); }) || !client_->running()) {
            fail("xpra's client did not attach: " + client_->err() + "\nxpra's server wrote: " + server_->err());
        }
    }

    // The client, then the server, then the programs' display, then the screen.
    ~Xpra() override
    {
        client_->stop();
        server_->stop();
        programs_.reset();
        stop();
    }

    std::string program_display() const override { return programs_->display(); }
    std::string program_authority_file() const override { return programs_->authority_file(); }

    std::string log() const override
    {
        return XServer::log() + "xpra's server wrote:\n" + server_->out() + server_->err() + "xpra's client wrote:\n" +
               client_->out() + client_->err();
    }

    std::vector<Window> windows_standing_for(const Connection &x, pid_t) const override
    {
        return x.windows_of(client_->pid());
    }

private:
    std::unique_ptr<XServer> programs_;
    std::unique_ptr<Process> server_, client_;
};

std::unique_ptr<XServer> start_xpra(const ServerSetup &setup)
{
    return std::make_unique<Xpra>(setup);
}

constexpr Tool xpra_tools[]{{.name = "xpra (Debian 12 alone packages it)", .path = tools::xpra},
                            {.name = "Xvfb", .path = tools::xvfb}};

}  // namespace

extern constinit const ServerKind xpra_server{.start = start_xpra, .tools = xpra_tools};

}  // namespace harness
