// Xvfb: an X server of its own, on a display number that the harness
// reserves, which Xvfb writes to a pipe once it accepts clients (-displayfd).

#include "x_server.h"

#include "display_numbers.h"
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
        std::vector<std::string> args{"-screen", "0", "1280x1024x24", "-nolisten", "tcp"};
        args.insert(args.end(), options.xvfb_args.begin(), options.xvfb_args.end());
        if (options.require_cookie) {
            cookie_ = random_cookie();
            authority_file_ =
                (std::filesystem::temp_directory_path() / ("xvfb-auth-" + std::to_string(getpid()))).string();
            write_authority_file(authority_file_, cookie_);
            args.insert(args.end(), {"-auth", authority_file_});
        }
        if (options.lowest_free_number) {
            reservation_.reset();
        }
        for (;;) {
            auto process = start(args);
            auto number = displayfd_->wait();
            if (number) {
                started(std::move(process), ":" + *number);
                return;
            }
            // Xvfb reads no lock file: another that was started without one
            // may have taken the number first.
            if (reservation_ && !process->running() && display_held(reservation_->name())) {
                reservation_->take_next();
                continue;
            }
            fail("Xvfb did not start (" + number.seen() + "): " + process->err());
        }
    }

    ~Xvfb() override
    {
        stop();
        if (!authority_file_.empty()) {
            std::filesystem::remove(authority_file_);
        }
    }

private:
    // Xvfb on the reserved number, or the lowest free one.
    std::unique_ptr<Process> start(std::vector<std::string> args)
    {
        displayfd_ = std::make_unique<ReadyLine>();
        if (reservation_) {
            args.insert(args.begin(), reservation_->name());
        }
        args.insert(args.end(), {"-displayfd", std::to_string(displayfd_->child_end())});
        return std::make_unique<Process>(tools::xvfb,
                                         StartOptions{.args = args, .inherited_fds = {displayfd_->child_end()}});
    }

    std::unique_ptr<DisplayReservation> reservation_ = std::make_unique<DisplayReservation>();
    std::unique_ptr<ReadyLine> displayfd_;
};

}  // namespace

std::unique_ptr<XServer> start_xvfb(const ServerSetup &setup)
{
    return std::make_unique<Xvfb>(setup.options);
}

}  // namespace harness
