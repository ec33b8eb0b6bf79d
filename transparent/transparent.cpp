// transparent: a 300 x 200 window on a depth-32 TrueColor visual whose every
// pixel is 0, alpha bits included, so that a compositing manager shows it
// fully transparent. It draws nothing and ends on the window manager's close
// request.

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstdlib>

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
        } else {
            std::fprintf(stderr, "transparent: cannot open display \"%s\"\n", XDisplayName(nullptr));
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
