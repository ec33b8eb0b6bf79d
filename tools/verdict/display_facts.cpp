#include "display_facts.h"

#include <GL/gl.h>
#include <GL/glx.h>
#include <X11/Xatom.h>
#include <X11/extensions/xf86vmode.h>

#include <string_view>

using harness::Connection;
using harness::ErrorTrap;

namespace verdict {

namespace {

// The renderer that a context names once current on a window of its visual,
// which is never mapped and is destroyed at once.
std::string renderer_of(const Connection &x, XVisualInfo *visual, GLXContext context)
{
    Display *display = x.display();
    XSetWindowAttributes attributes{};
    attributes.colormap = XCreateColormap(display, x.root(), visual->visual, AllocNone);
    Window window = XCreateWindow(display, x.root(), 0, 0, 1, 1, 0, visual->depth, InputOutput, visual->visual,
                                  CWColormap | CWBorderPixel, &attributes);
    std::string renderer;
    if (glXMakeCurrent(display, window, context) == True) {
        if (const GLubyte *name = glGetString(GL_RENDERER); name != nullptr) {
            renderer = reinterpret_cast<const char *>(name);
        }
        glXMakeCurrent(display, None, nullptr);
    }
    XDestroyWindow(display, window);
    XFreeColormap(display, attributes.colormap);
    x.sync();
    return renderer;
}

std::string text_property(const Connection &x, Window window, const std::string &property, Atom type)
{
    ErrorTrap trap(x);  // the owner's window may be gone
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    std::string text;
    if (XGetWindowProperty(x.display(), window, x.atom(property), 0, 1024, False, type, &actual, &format, &count,
                           &after, &data) == Success &&
        data != nullptr) {
        if (actual == type && format == 8) {
            text.assign(reinterpret_cast<const char *>(data), count);
        }
        XFree(data);
    }
    return text;
}

}  // namespace

GlSeen query_gl(const Connection &x)
{
    Display *display = x.display();
    GlSeen seen;
    int error_base = 0, event_base = 0;
    if (glXQueryExtension(display, &error_base, &event_base) == False) {
        return seen;
    }
    int attributes[] = {GLX_RGBA, GLX_DEPTH_SIZE, 24, None};
    XVisualInfo *visual = glXChooseVisual(display, DefaultScreen(display), attributes);
    if (visual == nullptr) {
        return seen;
    }
    ErrorTrap trap(x);  // a server that refuses the context says so with an error
    GLXContext context = glXCreateContext(display, visual, nullptr, True);
    x.sync();
    if (context != nullptr && trap.error().empty()) {
        seen.context = true;
        seen.direct = glXIsDirect(display, context) == True;
        seen.renderer = renderer_of(x, visual, context);
    }
    if (context != nullptr) {
        glXDestroyContext(display, context);
    }
    XFree(visual);
    return seen;
}

CompositingManager compositing_manager(const Connection &x)
{
    CompositingManager manager{.selection = "_NET_WM_CM_S" + std::to_string(DefaultScreen(x.display()))};
    const Window owner = XGetSelectionOwner(x.display(), x.atom(manager.selection));
    manager.owned = owner != None;
    if (manager.owned) {
        manager.name = text_property(x, owner, "_NET_WM_NAME", x.atom("UTF8_STRING"));
        if (manager.name.empty()) {
            manager.name = text_property(x, owner, "WM_NAME", XA_STRING);
        }
    }
    return manager;
}

std::string xwayland_sign(const Connection &x)
{
    Display *display = x.display();
    int opcode = 0, event = 0, error = 0;
    if (XQueryExtension(display, "XWAYLAND", &opcode, &event, &error) == True) {
        return "its XWAYLAND extension";
    }
    // Before 23.1, its monitor as XFree86-VidModeExtension describes it.
    if (XF86VidModeQueryExtension(display, &event, &error) == False) {
        return "";
    }
    XF86VidModeMonitor monitor{};
    std::string sign;
    const ErrorTrap trap(x);
    if (XF86VidModeGetMonitor(display, DefaultScreen(display), &monitor) == True) {
        if (monitor.model != nullptr && std::string_view(monitor.model) == "XWAYLAND") {
            sign = "the model of its monitor, \"XWAYLAND\"";
        }
        for (void *field : {static_cast<void *>(monitor.vendor), static_cast<void *>(monitor.model),
                            static_cast<void *>(monitor.hsync), static_cast<void *>(monitor.vsync)}) {
            XFree(field);
        }
    }
    return sign;
}

std::size_t image_bytes(const Connection &x, int depth, harness::Size size)
{
    int count = 0;
    XPixmapFormatValues *formats = XListPixmapFormats(x.display(), &count);
    std::size_t bits = 32, pad = 32;
    for (int i = 0; i < count; ++i) {
        if (formats[i].depth == depth) {
            bits = static_cast<std::size_t>(formats[i].bits_per_pixel);
            pad = static_cast<std::size_t>(formats[i].scanline_pad);
        }
    }
    if (formats != nullptr) {
        XFree(formats);
    }
    // The reply's 32-byte header, then the rows, each padded.
    const std::size_t row = (size.width * bits + pad - 1) / pad * pad / 8;
    return 32 + row * size.height;
}

}  // namespace verdict
