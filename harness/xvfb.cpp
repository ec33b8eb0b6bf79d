// Xvfb: an X server of its own, on the lowest free display number, which it
// writes to a pipe once it accepts clients (-displayfd).

#include "x_server.h"

#include "failure.h"
#include "tool_paths.h"

#include <unistd.h>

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

class Xvfb : public XServer {
public:
    explicit Xvfb(const ServerOptions &options)
    {
        ReadyLine display_number;
        std::vector<std::string> args{
            "-displayfd", std::to_string(display_number.child_end()), "-screen", "0", "1280x1024x24", "-nolisten",
            "tcp"};
        args.insert(args.end(), options.xvfb_args.begin(), options.xvfb_args.end());
        if (options.require_cookie) {
            cookie_ = random_cookie();
            authority_file_ =
                (std::filesystem::temp_directory_path() / ("xvfb-auth-" + std::to_string(getpid()))).string();
            write_authority_file(authority_file_, cookie_);
            args.insert(args.end(), {"-auth", authority_file_});
        }
        auto process = std::make_unique<Process>(
            tools::xvfb, StartOptions{.args = args, .inherited_fds = {display_number.child_end()}});
        auto number = display_number.wait();
        if (!number) {
            fail("Xvfb did not start (" + number.seen() + "): " + process->err());
        }
        started(std::move(process), ":" + *number);
    }

    ~Xvfb() override
    {
        stop();
        if (!authority_file_.empty()) {
            std::filesystem::remove(authority_file_);
        }
    }
};

}  // namespace

std::unique_ptr<XServer> start_xvfb(const ServerSetup &setup)
{
    return std::make_unique<Xvfb>(setup.options);
}

}  // namespace harness
