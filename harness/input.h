// Input to a program's window, by the route its desktop takes: real input
// through XTest, which goes through the server's keymap to the window under
// the pointer or with the focus; or events sent straight to the window
// (XSendEvent), where XTest cannot reach it (XWayland without an input seat).
#pragma once

#include <X11/Xlib.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace harness {

class Connection;

enum class InputRoute {
    xtest,  // XTest: as a user's keyboard and mouse would give it
    // XTest, with the focus asked of the window manager (_NET_ACTIVE_WINDOW),
    // as a pager would: for one that keeps it from other clients (KWin).
    xtest_focus_by_window_manager,
    sent_events,  // XSendEvent to the window
};

class Input {
public:
    virtual ~Input() = default;
    // Puts the pointer over a point of the window; gives it the keyboard focus.
    virtual void move_pointer(Window window, int x, int y) const = 0;
    virtual void focus(Window window) const = 0;
    // Presses and releases a key, with modifiers held around it.
    virtual void key(Window window, const std::string &keysym,
                     const std::vector<std::string> &modifiers = {}) const = 0;
    // Presses and releases a mouse button.
    virtual void click(Window window, unsigned button) const = 0;
};

// The input of a route on a connection; `settle` waits until the desktop's
// own programs have handled what was sent.
std::unique_ptr<Input> make_input(InputRoute route, const Connection &connection, std::function<void()> settle);

// Single XTest presses and releases, not synced: for a flood of input.
void fake_key(Display *display, KeyCode keycode);
void fake_click(Display *display, unsigned button);

}  // namespace harness
