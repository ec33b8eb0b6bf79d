#include "connection.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>

#include <algorithm>
#include <set>
#include <stdexcept>

namespace harness {

namespace {

// X errors on the test's own connection (a window gone before it was
// read, say) are expected, not fatal: the calls report failure.
int ignore_error(Display *, XErrorEvent *)
{
    return 0;
}

}  // namespace

Connection::Connection(const std::string &display_name, std::string cookie)
{
    XSetErrorHandler(ignore_error);
    if (!cookie.empty()) {
        // Only this connection is given the cookie.
        std::string scheme = "MIT-MAGIC-COOKIE-1";
        XSetAuthorization(scheme.data(), static_cast<int>(scheme.size()), cookie.data(),
                          static_cast<int>(cookie.size()));
    }
    display_ = XOpenDisplay(display_name.c_str());
    XSetAuthorization(nullptr, 0, nullptr, 0);
    if (display_ == nullptr) {
        throw std::runtime_error("cannot connect to the X server on " + display_name);
    }
}

Connection::~Connection()
{
    if (!abandoned_) {
        XCloseDisplay(display_);
    }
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
    char *name = XGetAtomName(display_, atom);
    std::string result = name != nullptr ? name : "";
    XFree(name);
    return result;
}

bool Connection::selection_owned(const std::string &selection) const
{
    return XGetSelectionOwner(display_, atom(selection)) != None;
}

std::vector<Window> Connection::windows_of(pid_t pid) const
{
    // X-Resource tells which clients belong to a process (a program may open
    // more than one connection), and which XIDs each of them owns.
    XResClientIdSpec query{None, XRES_CLIENT_ID_PID_MASK};
    long count = 0;
    XResClientIdValue *values = nullptr;
    std::set<XID> bases;
    if (XResQueryClientIds(display_, 1, &query, &count, &values) == Success) {
        for (long i = 0; i < count; ++i) {
            // The client's id, the first member of the value, is its resource base.
            const auto &[id, length, value] = values[i];
            if (XResGetClientPid(&values[i]) == pid) {
                bases.insert(id.client);
            }
        }
        XResClientIdsDestroy(count, values);
    }
    std::vector<Window> result;
    if (bases.empty()) {
        return result;
    }
    int clients_count = 0;
    XResClient *clients = nullptr;
    XID mask = 0;
    // Unlike XResQueryClientIds, this one returns a non-zero Status on success.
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

std::optional<Window> Connection::wait_for_window(pid_t pid, Duration timeout) const
{
    std::optional<Window> window;
    wait_until(
        [&] {
            auto windows = windows_of(pid);
            if (!windows.empty()) {
                window = windows.front();
            }
            return window.has_value();
        },
        timeout);
    return window;
}

bool Connection::window_exists(Window window) const
{
    XWindowAttributes attributes;
    return XGetWindowAttributes(display_, window, &attributes) != 0;
}

bool Connection::viewable(Window window) const
{
    XWindowAttributes attributes;
    return XGetWindowAttributes(display_, window, &attributes) != 0 && attributes.map_state == IsViewable;
}

Window Connection::parent_of(Window window) const
{
    Window root_return, parent = None, *children = nullptr;
    unsigned int n = 0;
    if (XQueryTree(display_, window, &root_return, &parent, &children, &n) != 0 && children != nullptr) {
        XFree(children);
    }
    return parent;
}

std::pair<int, int> Connection::root_position(Window window, int x, int y) const
{
    int root_x = 0, root_y = 0;
    Window child;
    XTranslateCoordinates(display_, window, root(), x, y, &root_x, &root_y, &child);
    return {root_x, root_y};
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
    int count = 0;
    Atom *properties = XListProperties(display_, window, &count);
    return names_of(*this, properties, count);
}

std::vector<std::string> Connection::protocol_names(Window window) const
{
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

std::optional<std::uint32_t> Connection::pixel(Window window, int x, int y) const
{
    auto values = pixels(window, x, y, 1, 1);
    if (values.empty()) {
        return std::nullopt;
    }
    return values.front();
}

std::vector<std::uint32_t> Connection::pixels(Window window, int x, int y, unsigned width, unsigned height) const
{
    std::vector<std::uint32_t> values;
    XImage *image = XGetImage(display_, window, x, y, width, height, AllPlanes, ZPixmap);
    if (image == nullptr) {
        return values;
    }
    values.reserve(static_cast<size_t>(width) * height);
    for (unsigned row = 0; row < height; ++row) {
        for (unsigned column = 0; column < width; ++column) {
            values.push_back(
                static_cast<std::uint32_t>(XGetPixel(image, static_cast<int>(column), static_cast<int>(row))));
        }
    }
    XDestroyImage(image);
    return values;
}

Image Connection::root_image() const
{
    Image image;
    XWindowAttributes attributes;
    XGetWindowAttributes(display_, root(), &attributes);
    image.width = attributes.width;
    image.height = attributes.height;
    image.rgb = pixels(root(), 0, 0, static_cast<unsigned>(image.width), static_cast<unsigned>(image.height));
    for (auto &value : image.rgb) {
        value &= 0xffffff;
    }
    return image;
}

}  // namespace harness
