// The test's own X connection: what the server says about windows, their
// properties and their pixels.
#pragma once

#include "image.h"
#include "process.h"
#include "wait.h"

#include <X11/Xlib.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

struct xcb_res_query_client_ids_reply_t;

namespace harness {

// The process that an X-Resource QueryClientIds reply names for its client,
// where it names one (none for a null reply).
std::optional<pid_t> pid_of_reply(const xcb_res_query_client_ids_reply_t *reply);

// The test's connection. It follows the windows on the root (created,
// mapped, reparented), the selection owners and the drawing in the windows
// it is asked to watch, so that waits wake on the server's events. X errors
// of calls made inside an ErrorTrap are expected; any other is recorded.
class Connection {
public:
    // Connects to the named display, with the cookie where the server asks for one.
    Connection(const std::string &display_name, std::string cookie = "");
    ~Connection();
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    Display *display() const { return display_; }
    Window root() const;
    void sync() const;
    // The server is gone: the connection is left as it is, never closed.
    void abandon() { abandoned_ = true; }

    // Checks `condition` whenever an event arrives from the server (and at
    // least every recheck_interval), until it holds or the deadline passes;
    // returns whether it held.
    bool wait_for(const std::function<bool()> &condition, Duration timeout = default_timeout) const;
    // The same for a probe that gives a value, or says what it saw.
    template <typename T>
    Result<T> wait_for_result(const std::function<Result<T>()> &probe, Duration timeout = default_timeout) const
    {
        drain_events();
        return harness::wait_for_result(probe, timeout, [this](Clock::time_point deadline) { next_event(deadline); });
    }
    // Events that wake wait_for beyond the root's: a change of the selection's
    // owner, and drawing in a window (Damage), for a top-level one until it is destroyed.
    void watch_selection(const std::string &selection) const;
    void watch_drawing(Window window) const;

    // The X errors that no ErrorTrap expected, as XGetErrorText tells them.
    const std::vector<std::string> &unexpected_errors() const { return unexpected_errors_; }

    Atom atom(const std::string &name) const;
    std::string atom_name(Atom atom) const;
    bool selection_owned(const std::string &selection) const;
    // Whether a client (the window manager) has taken the root's structure
    // requests: map requests of top-level windows then go to it. Read, not
    // tried, since selecting it would race the window manager for it.
    bool root_redirected() const;
    // The windows that the window manager lists as its clients (_NET_CLIENT_LIST).
    std::vector<Window> client_list() const;
    // Whether a window manager has put the window into its normal state
    // (WM_STATE), as it does when it maps a window on a client's request.
    bool in_normal_state(Window window) const;

    // The top-level windows of a client process, from X-Resource, and the
    // first of them once there is one (at once, where the process ends
    // first, how it ended: ended_before).
    std::vector<Window> windows_of(pid_t pid) const;
    // The same for a client that the server cannot tell by its process (one
    // over TCP, as through ssh's forwarding), found as one that connected
    // after a moment: the resource bases of the server's clients, and the
    // top-level windows of the clients of some of them.
    std::set<XID> client_bases() const;
    // The server's resource mask, the same for every client: an XID without
    // it is its client's resource base (0 for the server's own).
    XID resource_mask() const;
    // The process of the client that owns a window, as X-Resource tells it;
    // 0 where it cannot.
    pid_t process_of(Window window) const;
    std::vector<Window> windows_of_clients(const std::set<XID> &bases) const;
    Result<Window> wait_for_window(Process &process, Duration timeout = default_timeout) const;

    // A window's attributes; false when it is gone.
    bool attributes(Window window, XWindowAttributes *attributes) const;
    bool window_exists(Window window) const;
    bool viewable(Window window) const;
    // The children of the root window, bottom to top.
    std::vector<Window> top_levels() const;
    Window parent_of(Window window) const;
    // Where a point of a window lies on the root window.
    Point root_position(Window window, Point point) const;
    // The names of a window's properties, and of the atoms in its WM_PROTOCOLS.
    std::vector<std::string> property_names(Window window) const;
    std::vector<std::string> protocol_names(Window window) const;

    // A client message sent straight to the window's owner (XSendEvent).
    void send_client_message(Window window, Atom type, int format, Atom first_word, Window window_field = None) const;
    // A request about a window to the window manager, as a client message to
    // the root (_NET_ACTIVE_WINDOW, _NET_CLOSE_WINDOW), with its data words.
    void ask_window_manager(Window window, const std::string &request, const std::vector<long> &data) const;
    // Whether the window, or one inside it, has the keyboard focus.
    bool focused(Window window) const;

    // Pixel values as the server holds them; nullopt where the window cannot be read.
    std::optional<std::uint32_t> pixel(Window window, int x, int y) const;
    std::vector<std::uint32_t> pixels(Window window, int x, int y, unsigned width, unsigned height) const;
    // The same area's colours as 0xRRGGBB, each pixel read through the red,
    // green and blue masks of the window's visual (depth 15, 16, 24, 30 or a
    // 32-bit window alike); empty where the window cannot be read.
    std::vector<std::uint32_t> colours(Window window, int x, int y, unsigned width, unsigned height) const;
    std::optional<std::uint32_t> colour(Window window, int x, int y) const;
    // The root window's contents, as RGB.
    Image root_image() const;

private:
    friend class ErrorTrap;
    friend int record_error(Display *display, XErrorEvent *error);
    void drain_events() const;
    // Waits for the server's next event, or the recheck interval, or the
    // deadline, and handles what came.
    void next_event(Clock::time_point deadline) const;

    Display *display_ = nullptr;
    bool abandoned_ = false;
    int damage_event_base_ = 0;
    mutable std::set<Window> watched_windows_;
    // The first request of each open trap's scope, and what they caught.
    mutable std::vector<unsigned long> trap_starts_;
    mutable std::string trapped_error_;
    mutable std::vector<std::string> unexpected_errors_;
};

// Expects the X errors of the calls made in its scope on the connection: they
// are recorded here, not as unexpected.
class ErrorTrap {
public:
    explicit ErrorTrap(const Connection &x);
    ~ErrorTrap();
    ErrorTrap(const ErrorTrap &) = delete;
    ErrorTrap &operator=(const ErrorTrap &) = delete;
    // The first error of the scope so far, as XGetErrorText tells it; empty if none.
    std::string error() const;

private:
    const Connection &x_;
};

}  // namespace harness
