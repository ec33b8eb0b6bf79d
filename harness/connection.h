// The test's own X connection: what the server says about windows, their
// properties and their pixels.
#pragma once

#include "wait.h"

#include <X11/Xlib.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace harness {

// An image of the screen, as RGB values.
struct Image {
    int width = 0, height = 0;
    std::vector<std::uint32_t> rgb;
    std::uint32_t at(int x, int y) const { return rgb[static_cast<size_t>(y) * width + x]; }
};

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

    Atom atom(const std::string &name) const;
    std::string atom_name(Atom atom) const;
    bool selection_owned(const std::string &selection) const;

    // The top-level windows of a client process, from X-Resource, and the
    // first of them once there is one.
    std::vector<Window> windows_of(pid_t pid) const;
    std::optional<Window> wait_for_window(pid_t pid, Duration timeout = default_timeout) const;

    bool window_exists(Window window) const;
    bool viewable(Window window) const;
    Window parent_of(Window window) const;
    // Where a point of a window lies on the root window.
    std::pair<int, int> root_position(Window window, int x, int y) const;
    // The names of a window's properties, and of the atoms in its WM_PROTOCOLS.
    std::vector<std::string> property_names(Window window) const;
    std::vector<std::string> protocol_names(Window window) const;

    // A client message sent straight to the window's owner (XSendEvent).
    void send_client_message(Window window, Atom type, int format, Atom first_word, Window window_field = None) const;

    // Pixel values as the server holds them; nullopt where the window cannot be read.
    std::optional<std::uint32_t> pixel(Window window, int x, int y) const;
    std::vector<std::uint32_t> pixels(Window window, int x, int y, unsigned width, unsigned height) const;
    // The root window's contents, as RGB.
    Image root_image() const;

private:
    Display *display_ = nullptr;
    bool abandoned_ = false;
};

}  // namespace harness
