#include "input.h"

#include "connection.h"
#include "failure.h"

#include <X11/extensions/XTest.h>

namespace harness {

namespace {

KeyCode keycode_of(Display *display, const std::string &keysym)
{
    KeyCode code = XKeysymToKeycode(display, XStringToKeysym(keysym.c_str()));
    if (code == 0) {
        fail("no key for keysym " + keysym);
    }
    return code;
}

class XTestInput : public Input {
public:
    XTestInput(const Connection &x, std::function<void()> settle, bool ask_window_manager)
        : x_(x), settle_(std::move(settle)), ask_window_manager_(ask_window_manager)
    {
    }

    void move_pointer(Window window, int x, int y) const override
    {
        pointed_at_ = {.window = window, .point = {.x = x, .y = y}};
        const Point on_root = x_.root_position(window, pointed_at_.point);
        XTestFakeMotionEvent(x_.display(), DefaultScreen(x_.display()), on_root.x, on_root.y, CurrentTime);
        x_.sync();
        settle_();
    }

    void focus(Window window) const override
    {
        if (ask_window_manager_) {
            // Source 2: a pager, which the window manager obeys at once.
            x_.ask_window_manager(window, "_NET_ACTIVE_WINDOW", {2, CurrentTime, None});
            x_.wait_for([&] { return x_.focused(window); });
        } else {
            XSetInputFocus(x_.display(), window, RevertToPointerRoot, CurrentTime);
            x_.sync();
        }
        // A window manager answers a focus change by changing its button grabs
        // on the window: a press that comes in the middle of that can be lost.
        settle_();
    }

    void key(Window, const std::string &keysym, const std::vector<std::string> &modifiers) const override
    {
        Display *display = x_.display();
        for (const auto &modifier : modifiers) {
            XTestFakeKeyEvent(display, keycode_of(display, modifier), True, CurrentTime);
        }
        fake_key(display, keycode_of(display, keysym));
        for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it) {
            XTestFakeKeyEvent(display, keycode_of(display, *it), False, CurrentTime);
        }
        x_.sync();
    }

    void click(Window window, unsigned button) const override
    {
        // Where the window manager has moved the window since (GNOME Shell
        // may place it anew once its frame is drawn), the pointer follows.
        if (pointed_at_.window == window && x_.root_position(window, pointed_at_.point) != pointer()) {
            move_pointer(window, pointed_at_.point.x, pointed_at_.point.y);
        }
        // A window manager that grabs the button replays each press to the
        // window; given presses faster than any hand, openbox drops some.
        XTestFakeButtonEvent(x_.display(), button, True, CurrentTime);
        x_.sync();
        settle_();
        XTestFakeButtonEvent(x_.display(), button, False, CurrentTime);
        x_.sync();
        settle_();
    }

private:
    // Where the pointer is on the root window.
    Point pointer() const
    {
        Window root = None, child = None;
        Point on_root, in_child;
        unsigned mask = 0;
        XQueryPointer(x_.display(), x_.root(), &root, &child, &on_root.x, &on_root.y, &in_child.x, &in_child.y, &mask);
        return on_root;
    }

    const Connection &x_;
    std::function<void()> settle_;
    bool ask_window_manager_;
    // The window and point that the pointer was last put over.
    struct PointedAt {
        Window window = None;
        Point point{};
    };
    mutable PointedAt pointed_at_;
};

class SentInput : public Input {
public:
    explicit SentInput(const Connection &x) : x_(x) {}

    // The desktop owns the pointer and the focus: XWayland without an input
    // seat takes neither a moved pointer (Debian 12's crashes on it) nor a
    // focus change.
    void move_pointer(Window, int, int) const override {}
    void focus(Window) const override {}

    void key(Window window, const std::string &keysym, const std::vector<std::string> &modifiers) const override
    {
        if (!modifiers.empty()) {
            fail("sent keys carry no modifiers");
        }
        XEvent event{};
        event.xkey.type = KeyPress;
        event.xkey.window = window;
        event.xkey.root = x_.root();
        event.xkey.keycode = keycode_of(x_.display(), keysym);
        event.xkey.same_screen = True;
        XSendEvent(x_.display(), window, True, KeyPressMask, &event);
        event.xkey.type = KeyRelease;
        XSendEvent(x_.display(), window, True, KeyReleaseMask, &event);
        x_.sync();
    }

    void click(Window window, unsigned button) const override
    {
        XEvent event{};
        event.xbutton.type = ButtonPress;
        event.xbutton.window = window;
        event.xbutton.root = x_.root();
        event.xbutton.button = button;
        event.xbutton.same_screen = True;
        XSendEvent(x_.display(), window, True, ButtonPressMask, &event);
        event.xbutton.type = ButtonRelease;
        XSendEvent(x_.display(), window, True, ButtonReleaseMask, &event);
        x_.sync();
    }

private:
    const Connection &x_;
};

}  // namespace

std::unique_ptr<Input> make_input(InputRoute route, const Connection &connection, std::function<void()> settle)
{
    if (route == InputRoute::sent_events) {
        return std::make_unique<SentInput>(connection);
    }
    return std::make_unique<XTestInput>(connection, std::move(settle),
                                        route == InputRoute::xtest_focus_by_window_manager);
}

void fake_key(Display *display, KeyCode keycode)
{
    XTestFakeKeyEvent(display, keycode, True, CurrentTime);
    XTestFakeKeyEvent(display, keycode, False, CurrentTime);
}

void fake_click(Display *display, unsigned button)
{
    XTestFakeButtonEvent(display, button, True, CurrentTime);
    XTestFakeButtonEvent(display, button, False, CurrentTime);
}

}  // namespace harness
