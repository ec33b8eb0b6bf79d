// Xvfb: an X server of its own, the virtual frame buffer of X.Org, on which
// most desktops of the table run.

#include "x_server.h"

#include "display_numbers.h"
#include "failure.h"
#include "tool_paths.h"

namespace harness {

Xvfb::Xvfb(const ServerOptions &options)
{
    std::vector<std::string> args{"-screen", "0", screen_geometry() + "x24", "-nolisten", "tcp"};
    args.insert(args.end(), options.xvfb_args.begin(), options.xvfb_args.end());
    if (options.lowest_free_number) {
        reservation_.reset();
    }
    start_server("Xvfb", tools::xvfb, args);
}

Xvfb::~Xvfb()
{
    stop();
}

std::unique_ptr<XServer> start_xvfb(const ServerSetup &setup)
{
    return std::make_unique<Xvfb>(setup.options);
}

namespace {

constexpr Tool xvfb_tools[]{{.name = "Xvfb", .path = tools::xvfb}};

}  // namespace

constinit const ServerKind xvfb_server{.start = start_xvfb, .tools = xvfb_tools};

}  // namespace harness
