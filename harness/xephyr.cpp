// Xephyr: an X server in a window of another, as people run one to try a
// desktop inside their own; here in an Xvfb of its own. Its own root window
// is the screen.

#include "x_server.h"

#include "tool_paths.h"

namespace harness {

namespace {

class Xephyr : public DisplayFdServer {
public:
    Xephyr() : outer_(start_xvfb({}))
    {
        start_server("Xephyr", tools::xephyr, {"-screen", screen_geometry(), "-no-host-grab", "-nolisten", "tcp"},
                     {{"DISPLAY", outer_->display()}, {"XAUTHORITY", outer_->authority_file()}});
    }

    // Before the Xvfb it lives in.
    ~Xephyr() override { stop(); }

private:
    std::unique_ptr<XServer> outer_;
};

std::unique_ptr<XServer> start_xephyr(const ServerSetup &)
{
    return std::make_unique<Xephyr>();
}

constexpr Tool xephyr_tools[]{{.name = "Xephyr", .path = tools::xephyr}, {.name = "Xvfb", .path = tools::xvfb}};

}  // namespace

extern constinit const ServerKind xephyr_server{.start = start_xephyr, .tools = xephyr_tools};

}  // namespace harness
