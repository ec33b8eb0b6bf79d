// Xvfb: an X server of its own, the virtual frame buffer of X.Org, on which
// most desktops of the table run.

#include "x_server.h"

#include "display_numbers.h"
#include "failure.h"
#include "tool_paths.h"

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>

namespace harness {

namespace {

// Writes an authority file with one entry that matches every display.
void write_authority_file(const std::string &path, const std::string &cookie)
{
    std::ofstream file(path, std::ios::binary);
    auto field = [&](const std::string &bytes) {
        file.put(static_cast<char>(bytes.size() >> 8)).put(static_cast<char>(bytes.size() & 0xff)) << bytes;
    };
    file.put('\xff').put('\xff');  // FamilyWild
    field("");                     // any address
    field("");                     // any display number
    field("MIT-MAGIC-COOKIE-1");
    field(cookie);
}

std::string random_cookie()
{
    std::string cookie(16, '\0');
    std::ifstream("/dev/urandom", std::ios::binary).read(cookie.data(), 16);
    return cookie;
}

}  // namespace

Xvfb::Xvfb(const ServerOptions &options)
{
    std::vector<std::string> args{"-screen", "0", screen_geometry() + "x24", "-nolisten", "tcp"};
    args.insert(args.end(), options.xvfb_args.begin(), options.xvfb_args.end());
    if (options.require_cookie) {
        cookie_ = random_cookie();
        static std::atomic<int> servers{0};  // one file a server
        authority_file_ = (std::filesystem::temp_directory_path() /
                           ("xvfb-auth-" + std::to_string(getpid()) + "-" + std::to_string(++servers)))
                              .string();
        write_authority_file(authority_file_, cookie_);
        args.insert(args.end(), {"-auth", authority_file_});
    }
    if (options.lowest_free_number) {
        reservation_.reset();
    }
    start_server("Xvfb", tools::xvfb, args);
}

Xvfb::~Xvfb()
{
    stop();
    if (!authority_file_.empty()) {
        std::filesystem::remove(authority_file_);
    }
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
