/*
 * Runs an X server's life from its start to the removal of what it leaves behind, and gives the
 * default answers that particular servers override. A start ends in started(), which records the
 * process, its display and its socket file; stop() relies on all three. DisplayFdServer learns its
 * display number from the server through a file descriptor, while compositors name theirs in a
 * file. The authority file is written before the server starts, because its path is one of the
 * arguments.
 */
#include "x_server.h"

#include "display_numbers.h"
#include "failure.h"

#include <signal.h>
#include <sys/random.h>

#include <filesystem>
#include <fstream>

namespace harness {

XServer::~XServer()
{
    stop();
}

void XServer::started(std::unique_ptr<Process> process, const std::string &display)
{
    process_ = std::move(process);
    display_ = display;
    // The inode is taken while the server is up, so that stop() can later tell this server's
    // socket file from one that another server made under the same number.
    socket_inode_ = socket_file_inode(display);
}

void XServer::stop()
{
    // An empty display means never started or already stopped, so a derived class's destructor may
    // call stop() before the base's does.
    if (!process_ || display_.empty()) {
        return;
    }
    const CleaningUp cleaning;
    process_->stop();
    // A killed server leaves its socket file, and one that ended by itself
    // may too where it ended in the midst of its start: the file goes while
    // it is still that server's (remove_leftovers).
    remove_leftovers(display_, process_->pid(), socket_inode_);
    display_.clear();
}

void XServer::wait_ready(const Connection &) const {}

namespace {

constexpr size_t cookie_size = 16;  // bytes, as mcookie makes one

std::string random_cookie()
{
    std::string cookie(cookie_size, '\0');
    if (getrandom(cookie.data(), cookie.size(), 0) != static_cast<ssize_t>(cookie.size())) {
        fail_system("getrandom");
    }
    return cookie;
}

// An authority file's entry: a family (two bytes), then address, display
// number, scheme and cookie, each as two bytes of length, most significant
// first, and bytes.
constexpr char family_wild[] = "\xff\xff";  // any host

// The 18 bytes of "MIT-MAGIC-COOKIE-1" get the prefix 0x00 0x12, and an empty field is just two
// zero bytes. The length must fit in 16 bits.
std::string authority_field(const std::string &bytes)
{
    return std::string{static_cast<char>(bytes.size() >> 8), static_cast<char>(bytes.size() & 0xff)} + bytes;
}

}  // namespace

void XServer::make_authority()
{
    authority_folder_ = std::make_unique<TemporaryFolder>("x-authority");
    cookie_ = random_cookie();
    authority_file_ = authority_folder_->path() + "/Xauthority";
    // Address and display number stay empty, since the number may not be known yet: the entry is
    // tied to no one display.
    write_new_file(authority_file_, std::string(family_wild, 2) + authority_field("") + authority_field("") +
                                        authority_field("MIT-MAGIC-COOKIE-1") + authority_field(cookie_));
}

// Starts the server and waits for it to write its display number. With a reservation the number is
// given as the first argument, and a start that lost it to another server is tried again with the
// next; any other failure throws.
void DisplayFdServer::start_server(const std::string &name, const std::string &program, std::vector<std::string> args,
                                   const Environment &env)
{
    make_authority();
    args.insert(args.end(), {"-auth", authority_file_});
    // The name goes in front of everything else, where the retry below replaces it through
    // args.front().
    if (reservation_) {
        args.insert(args.begin(), reservation_->name());
    }
    for (;;) {
        // Each try has its own ready line, and its descriptor number goes into a fresh copy of the
        // arguments, so that no earlier -displayfd piles up in args.
        ReadyLine displayfd;
        std::vector<std::string> with_fd = args;
        with_fd.insert(with_fd.end(), {"-displayfd", std::to_string(displayfd.child_end())});
        auto process = std::make_unique<Process>(
            program, StartOptions{.args = with_fd, .env = env, .inherited_fds = {displayfd.child_end()}});
        auto number = displayfd.wait();
        if (number) {
            started(std::move(process), ":" + *number);
            return;
        }
        // These servers read no lock file: one that was started without
        // one may have taken the number first.
        if (reservation_ && !process->running() && display_held(reservation_->name())) {
            // Reached only when the server has ended and the reserved display is held: a server
            // still running, or one that failed for another reason, is not retried.
            reservation_->take_next();
            args.front() = reservation_->name();
            continue;
        }
        fail(name + " did not start (" + number.seen() + "): " + process->err());
    }
}

CompositorServer::CompositorServer(std::string name, std::vector<std::string> selections)
    : name_(std::move(name)), selections_(std::move(selections))
{
}

CompositorServer::~CompositorServer()
{
    shut_down();
}

// SIGTERM comes first, with the longer shutdown_grace, so that the compositor can end its own
// Xwayland. stop() then deals with a compositor that is still there, removes leftovers and clears
// the display, which makes a second call do nothing.
void CompositorServer::shut_down()
{
    if (display().empty()) {
        return;
    }
    const CleaningUp cleaning;
    process().signal(SIGTERM);
    process().wait_exit(shutdown_grace);
    stop();
}

// Waits for the selections one after another, each with a timeout of its own.
void CompositorServer::wait_ready(const Connection &x) const
{
    for (const auto &selection : selections_) {
        x.watch_selection(selection);
        auto taken = x.wait_for_result<std::monostate>(unless_ended(
            process(), name_, "its X window manager took " + selection, [&] { return x.selection_owned(selection); },
            "did not take " + selection));
        // Done without a value means that the compositor ended and no answer will come; otherwise
        // the deadline passed, and the message below adds the compositor's output.
        if (!taken && taken.done()) {
            fail(taken.seen());
        }
        if (!taken) {
            fail(name_ + "'s X window manager did not take " + selection + ": " + process().err());
        }
    }
}

std::vector<pid_t> CompositorServer::window_managers() const
{
    // The window manager runs inside the compositor, so the two share one pid.
    return {process().pid()};
}

std::string CompositorServer::display_written_to(const std::string &file, Process &compositor, const std::string &name)
{
    auto written = wait_for_result<std::monostate>(unless_ended(
        compositor, name, "it started its Xwayland", [&] { return std::filesystem::exists(file); }, "no " + file));
    if (!written) {
        fail(written.done() ? written.seen() : name + " did not start its Xwayland: " + compositor.err());
    }
    std::string display;
    std::ifstream(file) >> display;
    // The shortest name that passes is a colon and one character, such as ":0".
    if (display.size() < 2 || display[0] != ':') {
        fail(name + " names no X display: \"" + display + "\"; it wrote: " + compositor.err());
    }
    return display;
}

// Returns the first MIT-MAGIC-COOKIE-1 cookie, whatever address or display its entry names, and an
// empty string when there is none or the file cannot be read.
std::string cookie_in(const std::string &authority_file)
{
    // Entries: a family (two bytes), then address, display number, scheme and
    // cookie, each as two bytes of length, most significant first, and bytes.
    std::ifstream file(authority_file, std::ios::binary);
    // Length bytes 0x00 0x10 give 16 bytes to read. At the end of the file get() returns -1, so
    // the length is used only while the stream is good.
    auto field = [&] {
        const int high = file.get(), low = file.get();
        std::string bytes(file ? static_cast<size_t>(high << 8 | low) : 0, '\0');
        file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return bytes;
    };
    while (file) {
        file.ignore(2);
        field();
        field();
        std::string scheme = field(), cookie = field();
        // The stream is tested again after the reads, so an entry cut short yields no cookie.
        if (file && scheme == "MIT-MAGIC-COOKIE-1") {
            return cookie;
        }
    }
    return "";
}

std::vector<pid_t> XServer::window_managers() const
{
    return {};
}

Environment XServer::tool_environment() const
{
    return {};
}

Wrapper XServer::program_wrapper() const
{
    return {};
}

std::string XServer::program_word(const std::string &word) const
{
    return word;
}

std::string XServer::log() const
{
    return process().err();
}

std::string XServer::program_display() const
{
    return display();
}

std::string XServer::program_authority_file() const
{
    return authority_file();
}

std::vector<Window> XServer::windows_standing_for(const Connection &x, pid_t pid) const
{
    return x.windows_of(pid);
}

Image XServer::screenshot(const Connection &x) const
{
    return x.root_image();
}

// By default a point's place on the root window is its place on the screen. Weston, whose screen
// coordinates differ from XWayland's, overrides this.
std::vector<Point> XServer::on_screen(const Connection &x, Window window, const std::vector<Point> &points,
                                      const Image &) const
{
    std::vector<Point> on_root;
    on_root.reserve(points.size());
    for (const Point &point : points) {
        on_root.push_back(x.root_position(window, point));
    }
    return on_root;
}

}  // namespace harness
