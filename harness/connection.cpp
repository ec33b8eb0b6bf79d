#include "connection.h"

#include "failure.h"

#include <X11/Xatom.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <poll.h>
#include <xcb/res.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

namespace harness {

namespace {

// The connections by display, for the error handler, which Xlib calls with
// the display alone; under a lock, since a connection may live in a thread
// of its own (the verdict's GL query, made while the program starts).
std::map<Display *, Connection *> &connections()
{
    static std::map<Display *, Connection *> all;
    return all;
}
std::mutex &connections_lock()
{
    static std::mutex lock;
    return lock;
}

}  // namespace

int record_error(Display *display, XErrorEvent *error)
{
    char text[256] = "";
    XGetErrorText(display, error->error_code, text, sizeof text);
    std::ostringstream report;
    report << text << " (request " << static_cast<int>(error->request_code) << "."
           << static_cast<int>(error->minor_code) << ", resource 0x" << std::hex << error->resourceid << ")";
    const std::lock_guard<std::mutex> held(connections_lock());
    auto found = connections().find(display);
    if (found == connections().end()) {
        return 0;
    }
    Connection &x = *found->second;
    if (!x.trap_starts_.empty() && error->serial >= x.trap_starts_.front()) {
        if (x.trapped_error_.empty()) {
            x.trapped_error_ = report.str();
        }
    } else {
        x.unexpected_errors_.push_back(report.str());
    }
    return 0;
}

Connection::Connection(const std::string &display_name, std::string cookie)
{
    XSetErrorHandler(record_error);
    if (!cookie.empty()) {
        // Only this connection is given the cookie.
        std::string scheme = "MIT-MAGIC-COOKIE-1";
        XSetAuthorization(scheme.data(), static_cast<int>(scheme.size()), cookie.data(),
                          static_cast<int>(cookie.size()));
    }
    display_ = XOpenDisplay(display_name.c_str());
    XSetAuthorization(nullptr, 0, nullptr, 0);
    if (display_ == nullptr) {
        fail("cannot connect to the X server on " + display_name);
    }
    {
        const std::lock_guard<std::mutex> held(connections_lock());
        connections()[display_] = this;
    }
    // Top-level windows created, mapped, reparented and destroyed, and the
    // screen's size set.
    XSelectInput(display_, root(), SubstructureNotifyMask | StructureNotifyMask);
    int error_base = 0;
    if (XDamageQueryExtension(display_, &damage_event_base_, &error_base) == 0) {
        damage_event_base_ = -1;
    }
    int fixes_event_base = 0;
    if (XFixesQueryExtension(display_, &fixes_event_base, &error_base) == 0) {
        fail("the X server on " + display_name + " has no XFIXES");
    }
}

Connection::~Connection()
{
    {
        const std::lock_guard<std::mutex> held(connections_lock());
        connections().erase(display_);
    }
    if (!abandoned_) {
        XCloseDisplay(display_);
    }
}

bool Connection::wait_for(const std::function<bool()> &condition, Duration timeout) const
{
    return static_cast<bool>(wait_for_result<std::monostate>(
        [&] { return condition() ? holds() : not_yet("the condition does not hold"); }, timeout));
}

void Connection::next_event(Clock::time_point deadline) const
{
    // The condition's own round trips may have brought events already.
    if (XEventsQueued(display_, QueuedAlready) == 0) {
        const auto left = std::chrono::duration_cast<Duration>(deadline - Clock::now());
        pollfd fd{ConnectionNumber(display_), POLLIN, 0};
        poll(&fd, 1, static_cast<int>(std::clamp(left, Duration::zero(), recheck_interval).count()));
    }
    drain_events();
}

void Connection::drain_events() const
{
    while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type == DestroyNotify) {
            // The server gives a top-level window's number to a new window
            // once the client that made it has gone: one watched under it is
            // new. (No event mask is set on the programs' windows: the tests
            // read the masks their programs set.)
            watched_windows_.erase(event.xdestroywindow.window);
        }
        if (damage_event_base_ >= 0 && event.type == damage_event_base_ + XDamageNotify) {
            // Take the damage away, so that the next drawing reports again.
            // The damage goes with its window, which may be gone by now.
            ErrorTrap trap(*this);
            XDamageSubtract(display_, reinterpret_cast<XDamageNotifyEvent *>(&event)->damage, None, None);
        }
    }
}

void Connection::watch_selection(const std::string &selection) const
{
    XFixesSelectSelectionInput(display_, root(), atom(selection), XFixesSetSelectionOwnerNotifyMask);
}

void Connection::watch_drawing(Window window) const
{
    if (damage_event_base_ < 0 || !watched_windows_.insert(window).second) {
        return;
    }
    ErrorTrap trap(*this);  // the window may be gone already
    XDamageCreate(display_, window, XDamageReportNonEmpty);
}

ErrorTrap::ErrorTrap(const Connection &x) : x_(x)
{
    x_.trap_starts_.push_back(NextRequest(x_.display_));
    if (x_.trap_starts_.size() == 1) {
        x_.trapped_error_.clear();
    }
}

ErrorTrap::~ErrorTrap()
{
    // Errors of requests without replies come later: have them all now.
    XSync(x_.display_, False);
    x_.trap_starts_.pop_back();
}

std::string ErrorTrap::error() const
{
    XSync(x_.display_, False);
    return x_.trapped_error_;
}

Window Connection::root() const
{
    return DefaultRootWindow(display_);
}

void Connection::sync() const
{
    XSync(display_, False);
}

Atom Connection::atom(const std::string &name) const
{
    return XInternAtom(display_, name.c_str(), False);
}

std::string Connection::atom_name(Atom atom) const
{
    ErrorTrap trap(*this);  // the window may be gone
    char *name = XGetAtomName(display_, atom);
    std::string result = name != nullptr ? name : "";
    XFree(name);
    return result;
}

bool Connection::selection_owned(const std::string &selection) const
{
    return XGetSelectionOwner(display_, atom(selection)) != None;
}

bool Connection::root_redirected() const
{
    XWindowAttributes attributes;
    return this->attributes(root(), &attributes) && (attributes.all_event_masks & SubstructureRedirectMask) != 0;
}

std::vector<Window> Connection::client_list() const
{
    ErrorTrap trap(*this);
    std::vector<Window> windows;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    if (XGetWindowProperty(display_, root(), atom("_NET_CLIENT_LIST"), 0, 1 << 16, False, XA_WINDOW, &type, &format,
                           &count, &after, &data) == Success &&
        data != nullptr) {
        if (type == XA_WINDOW && format == 32) {
            const auto *ids = reinterpret_cast<const unsigned long *>(data);  // Xlib's format 32 is long
            windows.assign(ids, ids + count);
        }
        XFree(data);
    }
    return windows;
}

bool Connection::in_normal_state(Window window) const
{
    ErrorTrap trap(*this);  // the window may be gone
    const Atom wm_state = atom("WM_STATE");
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    bool normal = false;
    if (XGetWindowProperty(display_, window, wm_state, 0, 2, False, wm_state, &type, &format, &count, &after, &data) ==
            Success &&
        data != nullptr) {
        // Xlib's format 32 is long: the state, then the icon window.
        normal = type == wm_state && format == 32 && count >= 1 && *reinterpret_cast<const long *>(data) == NormalState;
        XFree(data);
    }
    return normal;
}

std::vector<Window> Connection::windows_of(pid_t pid) const
{
    ErrorTrap trap(*this);  // the window may be gone
    // X-Resource tells which clients belong to a process (a program may open
    // more than one connection), and which XIDs each of them owns. Asked
    // through xcb: libXRes sends a query's 32-bit mask as a long read from its
    // address, which a 64-bit big-endian system (s390x) sends as the padding
    // after it, and the server then names no process.
    xcb_connection_t *xcb = XGetXCBConnection(display_);
    const xcb_res_client_id_spec_t query{XCB_NONE, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
    xcb_generic_error_t *error = nullptr;
    xcb_res_query_client_ids_reply_t *reply =
        xcb_res_query_client_ids_reply(xcb, xcb_res_query_client_ids(xcb, 1, &query), &error);
    std::set<XID> bases;
    for (auto ids = reply != nullptr ? xcb_res_query_client_ids_ids_iterator(reply)
                                     : xcb_res_client_id_value_iterator_t{};
         ids.rem > 0; xcb_res_client_id_value_next(&ids)) {
        // The client's id is its resource base.
        const auto &[client_id, length] = *ids.data;
        if ((client_id.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) != 0 &&
            xcb_res_client_id_value_value_length(ids.data) >= 1 &&
            static_cast<pid_t>(*xcb_res_client_id_value_value(ids.data)) == pid) {
            bases.insert(client_id.client);
        }
    }
    free(reply);  // NOLINT(cppcoreguidelines-no-malloc): xcb's replies are malloc'd
    free(error);  // NOLINT(cppcoreguidelines-no-malloc)
    return windows_of_clients(bases);
}

XID Connection::resource_mask() const
{
    int count = 0;
    XResClient *clients = nullptr;
    XID mask = 0;
    const ErrorTrap trap(*this);
    // Unlike most of libXRes, this one returns a non-zero Status on success.
    if (XResQueryClients(display_, &count, &clients) != 0) {
        if (count > 0) {
            mask = clients[0].resource_mask;
        }
        XFree(clients);
    }
    return mask;
}

std::optional<pid_t> pid_of_reply(const xcb_res_query_client_ids_reply_t *reply)
{
    std::optional<pid_t> pid;
    for (auto ids = reply != nullptr ? xcb_res_query_client_ids_ids_iterator(reply)
                                     : xcb_res_client_id_value_iterator_t{};
         ids.rem > 0; xcb_res_client_id_value_next(&ids)) {
        if ((ids.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) != 0 &&
            xcb_res_client_id_value_value_length(ids.data) >= 1) {
            pid = static_cast<pid_t>(*xcb_res_client_id_value_value(ids.data));
        }
    }
    return pid;
}

pid_t Connection::process_of(Window window) const
{
    ErrorTrap trap(*this);  // the window may be gone
    // Through xcb, as windows_of asks.
    xcb_connection_t *xcb = XGetXCBConnection(display_);
    const xcb_res_client_id_spec_t query{static_cast<std::uint32_t>(window), XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
    xcb_generic_error_t *error = nullptr;
    xcb_res_query_client_ids_reply_t *reply =
        xcb_res_query_client_ids_reply(xcb, xcb_res_query_client_ids(xcb, 1, &query), &error);
    const pid_t pid = pid_of_reply(reply).value_or(0);
    free(reply);  // NOLINT(cppcoreguidelines-no-malloc): xcb's replies are malloc'd
    free(error);  // NOLINT(cppcoreguidelines-no-malloc)
    return pid;
}

std::set<XID> Connection::client_bases() const
{
    std::set<XID> bases;
    int count = 0;
    XResClient *clients = nullptr;
    const ErrorTrap trap(*this);
    // Unlike most of libXRes, this one returns a non-zero Status on success.
    if (XResQueryClients(display_, &count, &clients) != 0) {
        for (int i = 0; i < count; ++i) {
            bases.insert(clients[i].resource_base);
        }
        XFree(clients);
    }
    return bases;
}

std::vector<Window> Connection::windows_of_clients(const std::set<XID> &bases) const
{
    const ErrorTrap trap(*this);  // a window may be gone
    std::vector<Window> result;
    if (bases.empty()) {
        return result;
    }
    int clients_count = 0;
    XResClient *clients = nullptr;
    XID mask = 0;
    // Unlike most of libXRes, this one returns a non-zero Status on success.
    if (XResQueryClients(display_, &clients_count, &clients) != 0) {
        if (clients_count > 0) {
            mask = clients[0].resource_mask;  // the same for every client
        }
        XFree(clients);
    }
    // Walk the tree from the root; a client's top-level window comes before its children.
    std::vector<Window> pending{root()};
    while (!pending.empty()) {
        Window window = pending.back();
        pending.pop_back();
        if (window != root() && bases.count(window & ~mask) != 0) {
            result.push_back(window);
        }
        Window root_return, parent_return, *children = nullptr;
        unsigned int n = 0;
        if (XQueryTree(display_, window, &root_return, &parent_return, &children, &n) != 0) {
            for (unsigned int i = n; i > 0; --i) {
                pending.push_back(children[i - 1]);
            }
            XFree(children);
        }
    }
    return result;
}

Result<Window> Connection::wait_for_window(Process &process, Duration timeout) const
{
    const std::string name = "process " + std::to_string(process.pid());
    const auto first_window = [&]() -> Result<Window> {
        auto windows = windows_of(process.pid());
        if (windows.empty()) {
            return not_yet("no window of " + name);
        }
        return windows.front();
    };
    return wait_for_result<Window>(unless_ended<Window>(process, name, "its first window", first_window), timeout);
}

bool Connection::attributes(Window window, XWindowAttributes *attributes) const
{
    ErrorTrap trap(*this);  // the window may be gone
    return XGetWindowAttributes(display_, window, attributes) != 0;
}

bool Connection::window_exists(Window window) const
{
    XWindowAttributes attributes;
    return this->attributes(window, &attributes);
}

bool Connection::viewable(Window window) const
{
    XWindowAttributes attributes;
    return this->attributes(window, &attributes) && attributes.map_state == IsViewable;
}

std::vector<Window> Connection::top_levels() const
{
    Window root = None, parent = None;
    Window *children = nullptr;
    unsigned count = 0;
    std::vector<Window> windows;
    if (XQueryTree(display_, this->root(), &root, &parent, &children, &count) != 0 && children != nullptr) {
        windows.assign(children, children + count);
        XFree(children);
    }
    return windows;
}

Window Connection::parent_of(Window window) const
{
    ErrorTrap trap(*this);  // the window may be gone
    Window root_return, parent = None, *children = nullptr;
    unsigned int n = 0;
    if (XQueryTree(display_, window, &root_return, &parent, &children, &n) != 0 && children != nullptr) {
        XFree(children);
    }
    return parent;
}

Point Connection::root_position(Window window, Point point) const
{
    ErrorTrap trap(*this);  // the window may be gone
    Point on_root;
    Window child;
    XTranslateCoordinates(display_, window, root(), point.x, point.y, &on_root.x, &on_root.y, &child);
    return on_root;
}

namespace {

std::vector<std::string> names_of(const Connection &connection, Atom *atoms, int count)
{
    std::vector<std::string> names;
    names.reserve(static_cast<size_t>(std::max(count, 0)));
    for (int i = 0; i < count; ++i) {
        names.push_back(connection.atom_name(atoms[i]));
    }
    XFree(atoms);
    return names;
}

}  // namespace

std::vector<std::string> Connection::property_names(Window window) const
{
    ErrorTrap trap(*this);  // the window may be gone
    int count = 0;
    Atom *properties = XListProperties(display_, window, &count);
    return names_of(*this, properties, count);
}

std::vector<std::string> Connection::protocol_names(Window window) const
{
    ErrorTrap trap(*this);  // the window may be gone
    int count = 0;
    Atom *protocols = nullptr;
    if (XGetWMProtocols(display_, window, &protocols, &count) == 0) {
        return {};
    }
    return names_of(*this, protocols, count);
}

void Connection::send_client_message(Window window, Atom type, int format, Atom first_word, Window window_field) const
{
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window_field != None ? window_field : window;
    event.xclient.message_type = type;
    event.xclient.format = format;
    // Both ends share one memory layout, so the receiver reads this first
    // word back from its data.l[0] whatever the format.
    event.xclient.data.l[0] = static_cast<long>(first_word);
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, window, False, NoEventMask, &event);
    sync();
}

void Connection::ask_window_manager(Window window, const std::string &request, const std::vector<long> &data) const
{
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = atom(request);
    event.xclient.format = 32;
    for (size_t i = 0; i < data.size() && i < 5; ++i) {
        event.xclient.data.l[i] = data[i];
    }
    XSendEvent(display_, root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    sync();
}

bool Connection::focused(Window window) const
{
    Window focus = None;
    int revert = 0;
    XGetInputFocus(display_, &focus, &revert);
    for (Window inside = focus; inside != None && inside != root(); inside = parent_of(inside)) {
        if (inside == window) {
            return true;
        }
    }
    return false;
}

std::optional<std::uint32_t> Connection::pixel(Window window, int x, int y) const
{
    auto values = pixels(window, x, y, 1, 1);
    if (values.empty()) {
        return std::nullopt;
    }
    return values.front();
}

namespace {

// Every pixel of an area of a window, row by row, as `convert` makes it of
// the image's value for it; none where the area cannot be read.
template <typename Convert>
std::vector<std::uint32_t> read_area(Display *display, Window window, int x, int y, unsigned width, unsigned height,
                                     const Convert &convert)
{
    std::vector<std::uint32_t> values;
    XImage *image = XGetImage(display, window, x, y, width, height, AllPlanes, ZPixmap);
    if (image == nullptr) {
        return values;
    }
    values.reserve(static_cast<size_t>(width) * height);
    for (unsigned row = 0; row < height; ++row) {
        for (unsigned column = 0; column < width; ++column) {
            values.push_back(convert(*image, XGetPixel(image, static_cast<int>(column), static_cast<int>(row))));
        }
    }
    XDestroyImage(image);
    return values;
}

// The 8-bit level of one colour channel of a pixel, through its mask: the
// channel's bits scaled from their own range to 0..255.
std::uint32_t channel(unsigned long pixel, unsigned long mask)
{
    if (mask == 0) {
        return 0;
    }
    const int shift = __builtin_ctzl(mask);
    const unsigned long top = mask >> shift;
    const unsigned long value = (pixel & mask) >> shift;
    return static_cast<std::uint32_t>((value * 255 + top / 2) / top);
}

}  // namespace

std::vector<std::uint32_t> Connection::pixels(Window window, int x, int y, unsigned width, unsigned height) const
{
    ErrorTrap trap(*this);  // the window may be gone
    return read_area(display_, window, x, y, width, height,
                     [](const XImage &, unsigned long pixel) { return static_cast<std::uint32_t>(pixel); });
}

std::vector<std::uint32_t> Connection::colours(Window window, int x, int y, unsigned width, unsigned height) const
{
    ErrorTrap trap(*this);  // the window may be gone
    // The image carries the masks of the window's visual.
    return read_area(display_, window, x, y, width, height, [](const XImage &image, unsigned long pixel) {
        return channel(pixel, image.red_mask) << 16 | channel(pixel, image.green_mask) << 8 |
               channel(pixel, image.blue_mask);
    });
}

std::optional<std::uint32_t> Connection::colour(Window window, int x, int y) const
{
    auto values = colours(window, x, y, 1, 1);
    if (values.empty()) {
        return std::nullopt;
    }
    return values.front();
}

Image Connection::root_image() const
{
    Image image;
    XWindowAttributes attributes;
    XGetWindowAttributes(display_, root(), &attributes);
    image.width = attributes.width;
    image.height = attributes.height;
    image.rgb = colours(root(), 0, 0, static_cast<unsigned>(image.width), static_cast<unsigned>(image.height));
    return image;
}

}  // namespace harness
