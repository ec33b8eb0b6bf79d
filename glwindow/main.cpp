// glwindow: an 800 x 600 window on a single-buffered GLX visual that draws a
// red square on every exposure, quits on q or on the window manager's close
// request, and times pairs of mouse clicks in whole seconds. The module also
// offers a few helpers that the program itself does not call.

#include "glwindow.h"

#include <GL/gl.h>
#include <GL/glx.h>
#include <X11/Xauth.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <string>

// The click stopwatch: the first press of a pair records the wall-clock
// second, the second press prints how many seconds have gone by since.
void xuly_hoatdong(bool *stopwatch_idle, std::int64_t *stopwatch_value)
{
    if (*stopwatch_idle) {
        *stopwatch_idle = false;
        *stopwatch_value = std::time(nullptr);
    } else {
        *stopwatch_idle = true;
        std::int64_t now = std::time(nullptr);
        *stopwatch_value = now - *stopwatch_value;
        std::cout << *stopwatch_value << "\n";
    }
}

// One function from connecting to returning, as the program's design has it: exempt from the length limit.
int main(int argc, char *argv[])  // NOLINT(readability-function-size)
{
    (void)argc;
    (void)argv;

    Display *display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        // Xlib names the display from DISPLAY; with none set it has nothing to open.
        if (std::getenv("DISPLAY") == nullptr) {
            std::fprintf(stderr, "glwindow: cannot open display: DISPLAY is not set\n");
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
            std::fprintf(stderr,
                         "glwindow: cannot open display \"%s\": its cookie in XAUTHORITY is for host \"%s\", not this "
                         "host, \"%s\"; see \"Containers\" in docs/troubleshooting.md\n",
                         name, other_host.c_str(), host);
        } else {
            std::fprintf(stderr, "glwindow: cannot open display \"%s\"\n", name);
        }
        return 1;
    }
    int screen = DefaultScreen(display);

    int visual_attributes[] = {GLX_RGBA, GLX_DEPTH_SIZE, 24, None};
    XVisualInfo *visual_info = glXChooseVisual(display, screen, visual_attributes);
    if (visual_info == nullptr) {
        // Whether the server has GLX at all: asked only once the choice has
        // failed, so that a start-up that works sends nothing more.
        int opcode = 0;
        int first_event = 0;
        int first_error = 0;
        if (XQueryExtension(display, "GLX", &opcode, &first_event, &first_error) == False) {
            // A client that the SECURITY extension marks untrusted (ssh -X
            // under OpenSSH's default) is shown XC-MISC and BIG-REQUESTS alone,
            // whether the server has GLX or not: the line says both.
            int count = 0;
            char **extensions = XListExtensions(display, &count);
            bool untrusted = true;
            for (int i = 0; i < count; ++i) {
                if (std::strcmp(extensions[i], "XC-MISC") != 0 && std::strcmp(extensions[i], "BIG-REQUESTS") != 0) {
                    untrusted = false;
                }
            }
            XFreeExtensionList(extensions);
            if (untrusted) {
                std::fprintf(stderr,
                             "glwindow: no GLX extension visible to this client on display \"%s\": untrusted X11 "
                             "forwarding (ssh -X) hides GLX, if the server has it; log in with ssh -Y\n",
                             XDisplayName(nullptr));
            } else {
                std::fprintf(stderr, "glwindow: no GLX extension on display \"%s\"\n", XDisplayName(nullptr));
            }
        } else {
            std::fprintf(stderr,
                         "glwindow: no single-buffered RGBA GLX visual with a 24-bit depth buffer on display \"%s\"\n",
                         XDisplayName(nullptr));
        }
        XCloseDisplay(display);
        return 1;
    }

    // The border pixel and colormap are given explicitly so that the window
    // may have another depth or visual than the root window.
    XSetWindowAttributes attributes;
    attributes.border_pixel = BlackPixel(display, screen);
    attributes.background_pixel = 0;
    attributes.colormap = XCreateColormap(display, RootWindow(display, screen), visual_info->visual, AllocNone);
    attributes.event_mask = KeyPressMask | ButtonPressMask | ExposureMask;
    Window window =
        XCreateWindow(display, RootWindow(display, screen), 0, 0, 800, 600, 0, visual_info->depth, InputOutput,
                      visual_info->visual, CWBackPixel | CWBorderPixel | CWEventMask | CWColormap, &attributes);
    XClearWindow(display, window);

    // Take part in the close protocol: the window manager's close button then
    // sends a client message instead of destroying the window. It is set
    // before the map, since window managers may read WM_PROTOCOLS only when
    // they take the window under management, and kill a client without it.
    Atom wm_delete_window = XInternAtom(display, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(display, window, &wm_delete_window, 1);
    XMapRaised(display, window);

    GLXContext context = glXCreateContext(display, visual_info, nullptr, True);
    if (context == nullptr) {
        // Where the server refused the context, Xlib reports its error once
        // the requests below are flushed, after this line, and ends the
        // program with status 1.
        std::fprintf(stderr,
                     "glwindow: cannot create a GLX rendering context on display \"%s\" (usually the X server refuses "
                     "indirect rendering, or no GL driver loads on this side; see glwindow(1))\n",
                     XDisplayName(nullptr));
        XDestroyWindow(display, window);
        XCloseDisplay(display);
        return 1;
    }
    if (glXIsDirect(display, context) == False) {
        std::cout << "Indirect GLX rendering context obtained\n";
    } else {
        std::cout << "Direct GLX rendering context obtained\n";
    }
    if (glXMakeCurrent(display, window, context) == False) {
        std::fprintf(stderr, "glwindow: cannot make the GLX rendering context current on display \"%s\"\n",
                     XDisplayName(nullptr));
        glXDestroyContext(display, context);
        XDestroyWindow(display, window);
        XCloseDisplay(display);
        return 1;
    }

    int quit = 0;
    bool stopwatch_idle = true;
    std::int64_t stopwatch_value;
    XEvent event;
    while (quit == 0) {
        XNextEvent(display, &event);
        switch (event.type) {
        case KeyPress: {
            char text[10];
            int count = XLookupString(&event.xkey, text, 10, nullptr, nullptr);
            if (count == 1 && text[0] == 'q') {
                quit = 1;
            }
            break;
        }
        case ButtonPress:
            xuly_hoatdong(&stopwatch_idle, &stopwatch_value);
            break;
        case Expose:
            // Draw once per exposure series, on its last event.
            if (event.xexpose.count == 0) {
                glEnable(GL_BLEND);
                glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
                glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
                glClear(GL_COLOR_BUFFER_BIT);
                glBegin(GL_QUADS);
                glColor3f(1.0f, 0.0f, 0.0f);
                glVertex2f(-0.5f, -0.5f);
                glVertex2f(0.5f, -0.5f);
                glVertex2f(0.5f, 0.5f);
                glVertex2f(-0.5f, 0.5f);
                glEnd();
                // The window is single-buffered: the swap below need not
                // send the drawing on its way.
                glFlush();
            }
            glXSwapBuffers(display, window);
            break;
        case ClientMessage:
            // WM_PROTOCOLS was interned by XSetWMProtocols, so this lookup is
            // answered from Xlib's cache.
            if (event.xclient.message_type == XInternAtom(display, "WM_PROTOCOLS", True) &&
                static_cast<Atom>(event.xclient.data.l[0]) == wm_delete_window) {
                quit = 1;
            }
            break;
        default:
            break;
        }
    }

    // The context is still current; GLX destroys it once it is released.
    glXDestroyContext(display, context);
    XDestroyWindow(display, window);
    XCloseDisplay(display);
    return 0;
}

// Helpers that the program itself does not call.

void doc_thongtin(int argc, char *argv[])
{
    std::printf("argc: %d \n", argc);
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-c") == 0 && i + 1 < argc) {
            std::printf("arg cho color: %s \n", argv[i + 1]);
        }
    }
}

// Whether a space-separated extension list holds the name, as a plain
// substring. Nothing here calls it: "used" keeps it in the object file
// without an unused-function warning, and it stays private to the module.
[[gnu::used]] static bool isExtensionSupported(const char *extension_list, const char *extension)
{
    return std::strstr(extension_list, extension) != nullptr;
}

// Every step in single precision; the integer becomes a float before it is
// doubled. Each step is a float variable of its own, since where float
// arithmetic runs in a wider format (the x87 unit) only an assignment rounds
// it, and the build then makes every assignment round (see CMakeLists.txt).
float x_thanh_glx(int x, int width)
{
    float column = static_cast<float>(x);
    float doubled = column + column;
    float size = static_cast<float>(width);
    float quotient = doubled / size;
    float result = quotient - 1.0f;
    return result;
}

float y_thanh_gly(int y, int height)
{
    float row = static_cast<float>(y);
    float doubled = row + row;
    float size = static_cast<float>(height);
    float quotient = doubled / size;
    float result = 1.0f - quotient;
    return result;
}
