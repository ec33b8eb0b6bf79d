// transparent: a 300 x 200 window on a depth-32 TrueColor visual whose every
// pixel is 0, alpha bits included, so that a compositing manager shows it
// fully transparent. It draws nothing and ends on the window manager's close
// request.

#include <X11/Xauth.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// One function from connecting to returning, as the program's design has it: exempt from the length limit.
int main(int argc, char *argv[])  // NOLINT(readability-function-size)
{
    (void)argc;
    (void)argv;

    Display *display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        // Xlib names the display from DISPLAY; with none set it has nothing to open.
        if (std::getenv("DISPLAY") == nullptr) {
            std::fprintf(stderr, "transparent: cannot open display: DISPLAY is not set\n");
            return 1;
        }
        // Xlib looks a local display's cookie up by this host's name: in a
        // container with a name of its own, the session's cookies for the
        // display, tied to the host's name, are not found.
        const char *name = XDisplayName(nullptr);
        const char *number = std::strchr(name, ':');
        char host[HOST_NAME_MAX + 1] = "";
        std::string other_host;
        if (number != nullptr && (number == name || std::strncmp(name, "unix:", 5) == 0) &&
            gethostname(host, sizeof host - 1) == 0) {
            const std::string display_number(number + 1, std::strcspn(number + 1, "."));
            if (FILE *file = std::fopen(XauFileName(), "rb")) {
                bool own = false;
                while (Xauth *cookie = XauReadAuth(file)) {
                    const std::string address(cookie->address, cookie->address_length);
                    if (std::string(cookie->number, cookie->number_length) == display_number) {
                        if (cookie->family == FamilyWild || (cookie->family == FamilyLocal && address == host)) {
                            own = true;
                        } else if (cookie->family == FamilyLocal) {
                            other_host = address;
                        }
                    }
                    XauDisposeAuth(cookie);
                }
                std::fclose(file);
                if (own) {
                    other_host.clear();
                }
            }
        }
        if (!other_host.empty()) {
            std::fprintf(
                stderr,
                "transparent: cannot open display \"%s\": its cookie in XAUTHORITY is for host \"%s\", not this "
                "host, \"%s\"; see \"Containers\" in docs/troubleshooting.md\n",
                name, other_host.c_str(), host);
        } else {
            std::fprintf(stderr, "transparent: cannot open display \"%s\"\n", name);
        }
        return 1;
    }
    XVisualInfo visual_info;
    if (XMatchVisualInfo(display, DefaultScreen(display), 32, TrueColor, &visual_info) == 0) {
        std::fprintf(stderr, "transparent: no depth-32 TrueColor visual on display \"%s\"\n", XDisplayName(nullptr));
        XCloseDisplay(display);
        return 1;
    }

    // The root window has another depth and visual: a window of its own
    // depth needs its own colormap and border pixel, which X will not copy.
    XSetWindowAttributes attributes;
    attributes.colormap =
        XCreateColormap(display, RootWindow(display, DefaultScreen(display)), visual_info.visual, AllocNone);
    attributes.border_pixel = 0;
    attributes.background_pixel = 0;
    Window window =
        XCreateWindow(display, RootWindow(display, DefaultScreen(display)), 0, 0, 300, 200, 0, visual_info.depth,
                      InputOutput, visual_info.visual, CWBackPixel | CWBorderPixel | CWColormap, &attributes);
    XSelectInput(display, window, StructureNotifyMask);

    // Take part in the close protocol: the window manager's close button then
    // sends a client message instead of destroying the window.
    Atom wm_delete_window = XInternAtom(display, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(display, window, &wm_delete_window, 1);
    XMapWindow(display, window);

    int running = 1;
    XEvent event;
    while (running != 0) {
        XNextEvent(display, &event);
        if (event.type == ClientMessage) {
            // Both atoms were interned at start-up, so Xlib answers these
            // lookups from its cache.
            if (event.xclient.message_type == XInternAtom(display, "WM_PROTOCOLS", True) &&
                static_cast<Atom>(event.xclient.data.l[0]) == XInternAtom(display, "WM_DELETE_WINDOW", True)) {
                running = 0;
            }
        } else if (event.type == DestroyNotify && event.xdestroywindow.window == window &&
                   event.xany.send_event == False) {
            // Another client destroyed the window: no close request can come
            // now. Only the server's own report counts; one sent by a client
            // proves nothing.
            window = None;
            running = 0;
        }
    }

    if (window != None) {
        XDestroyWindow(display, window);
    }
    XCloseDisplay(display);
    return 0;
}
