/*
 * Asks an X server what can be learnt of it from a client's side: its GLX rendering, its
 * compositing manager, the windows stacked over a given one, signs of Xwayland, and the size of an
 * image reply. Each query stands alone and works on a connection that the caller holds open; none
 * keeps state between calls. Windows of other clients may vanish between two requests, so reads of
 * them run under an ErrorTrap or check for failure, and what cannot be learnt comes back as an
 * empty string, a default or a skipped window.
 */
#include "display_facts.h"

#include <GL/gl.h>
#include <GL/glx.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>
#include <X11/extensions/xf86vmode.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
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
    // The visual may differ from the root's, so the window needs a colormap of its own and an
    // explicit border pixel (0 here). With the inherited ones, the server would answer BadMatch
    // where the depths differ.
    attributes.colormap = XCreateColormap(display, x.root(), visual->visual, AllocNone);
    Window window = XCreateWindow(display, x.root(), 0, 0, 1, 1, 0, visual->depth, InputOutput, visual->visual,
                                  CWColormap | CWBorderPixel, &attributes);
    std::string renderer;
    if (glXMakeCurrent(display, window, context) == True) {
        // The string belongs to the GL and is copied while the context is still current.
        if (const GLubyte *name = glGetString(GL_RENDERER); name != nullptr) {
            renderer = reinterpret_cast<const char *>(name);
        }
        glXMakeCurrent(display, None, nullptr);
    }
    XDestroyWindow(display, window);
    XFreeColormap(display, attributes.colormap);
    // Brings in errors from these requests while query_gl's trap is still in force.
    x.sync();
    return renderer;
}

// Reads at most 1024 units of 32 bits, that is 4096 bytes; a longer value is cut there. A missing
// property, another type or a format other than 8 gives an empty string.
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
        // The call also succeeds for a missing property or one of another type, so success alone
        // does not mean that there is text.
        if (actual == type && format == 8) {
            text.assign(reinterpret_cast<const char *>(data), count);
        }
        XFree(data);
    }
    return text;
}

}  // namespace

// Without GLX, or without an RGBA visual with at least 24 bits of depth, the result keeps its
// defaults.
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
    // True asks for direct rendering, but an indirect context may be given all the same, hence the
    // glXIsDirect below.
    GLXContext context = glXCreateContext(display, visual, nullptr, True);
    // The refusal arrives later than the call returns, so a context that is not null proves
    // nothing until this round trip is done.
    x.sync();
    if (context != nullptr && trap.error().empty()) {
        seen.context = true;
        seen.direct = glXIsDirect(display, context) == True;
        seen.renderer = renderer_of(x, visual, context);
    }
    // A context that the server refused still has its client side to free.
    if (context != nullptr) {
        glXDestroyContext(display, context);
    }
    XFree(visual);
    return seen;
}

namespace {

// Whether the display is one of this machine's, so that a process that the
// server names is one of this machine's too.
bool display_is_local()
{
    const char *display = std::getenv("DISPLAY");
    const std::string name = display != nullptr ? display : "";
    // ":0" and "unix:0" are local; "localhost:10.0", as ssh forwards it, is not, since the server
    // behind it may run elsewhere. An unset DISPLAY counts as not local.
    return name.rfind(':', 0) == 0 || name.rfind("unix:", 0) == 0;
}

// The compositing managers by their processes' names (/proc/PID/comm), as
// people call them.
const std::map<std::string, std::string> &known_managers()
{
    static const std::map<std::string, std::string> names{
        {"compton", "compton"}, {"picom", "picom"},   {"xcompmgr", "xcompmgr"},  {"kwin_x11", "KWin"},
        {"kwin", "KWin"},       {"mutter", "mutter"}, {"gnome-shell", "mutter"}, {"xfwm4", "xfwm4"},
        {"compiz", "compiz"},   {"marco", "marco"},   {"muffin", "muffin"},      {"cinnamon", "muffin"}};
    return names;
}

std::string process_name(pid_t pid)
{
    // If the process has ended, the file does not open and the name stays empty, which matches no
    // known manager.
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

// A window's name as people see it: its WM_NAME, or its class, or that of a
// child of it (a frame's client); empty where none has one.
std::string name_of(const Connection &x, Window window, int depth = 0)
{
    const ErrorTrap trap(x);  // the window may be gone
    char *name = nullptr;
    std::string text;
    if (XFetchName(x.display(), window, &name) != 0 && name != nullptr) {
        text = name;
        XFree(name);
    }
    if (text.empty()) {
        XClassHint hint{};
        if (XGetClassHint(x.display(), window, &hint) != 0) {
            text = hint.res_class != nullptr ? hint.res_class : "";
            XFree(hint.res_name);
            XFree(hint.res_class);
        }
    }
    // The depth stops the search at the children: they are asked with depth 1 and do not look into
    // their own.
    if (text.empty() && depth == 0) {
        Window root = None, parent = None, *children = nullptr;
        unsigned count = 0;
        if (XQueryTree(x.display(), window, &root, &parent, &children, &count) != 0 && children != nullptr) {
            for (unsigned i = 0; i < count && text.empty(); ++i) {
                text = name_of(x, children[i], 1);
            }
            XFree(children);
        }
    }
    return text;
}

}  // namespace

CompositingManager compositing_manager(const Connection &x)
{
    CompositingManager manager{.selection = "_NET_WM_CM_S" + std::to_string(DefaultScreen(x.display()))};
    manager.owner = XGetSelectionOwner(x.display(), x.atom(manager.selection));
    manager.owned = manager.owner != None;
    if (!manager.owned) {
        return manager;
    }
    // A process id means something in /proc just for a local display; otherwise 0 leads on to the
    // window's own name. The process comes first, so that gnome-shell is named mutter whatever its
    // window says.
    if (const pid_t pid = display_is_local() ? x.process_of(manager.owner) : 0; pid > 0) {
        const auto known = known_managers().find(process_name(pid));
        if (known != known_managers().end()) {
            manager.name = known->second;
            return manager;
        }
    }
    manager.name = text_property(x, manager.owner, "_NET_WM_NAME", x.atom("UTF8_STRING"));
    // The name may stay empty after this too, while owned is true.
    if (manager.name.empty()) {
        manager.name = text_property(x, manager.owner, "WM_NAME", XA_STRING);
    }
    return manager;
}

std::vector<WindowAbove> windows_above(const Connection &x, Window top_level, Window compositor)
{
    // The mask covers the id bits that a client chooses itself; the rest tell clients apart. With
    // mask 0x1fffff, window 0x2400007 has the base 0x2400000.
    const XID mask = x.resource_mask();
    std::vector<WindowAbove> above;
    const auto stack = x.top_levels();
    const auto at = std::find(stack.begin(), stack.end(), top_level);
    // A top_level that is not in the stack gives an empty list, as does the last one.
    for (auto window = at == stack.end() ? stack.end() : at + 1; window != stack.end(); ++window) {
        const XID base = *window & ~mask;
        XWindowAttributes attributes;
        // Base 0 marks the server's own windows. The compositor's are passed over by client, not
        // by window, so those beside its selection owner are left out too. The attributes are
        // filled before they are read, and a window that has gone, is unmapped or is InputOnly
        // hides nothing.
        if (base == 0 || (compositor != None && base == (compositor & ~mask)) || !x.attributes(*window, &attributes) ||
            attributes.map_state != IsViewable || attributes.c_class != InputOutput) {
            continue;
        }
        const int border = attributes.border_width;
        const std::string named = name_of(x, *window);
        std::ostringstream name;
        if (named.empty()) {
            name << "a window 0x" << std::hex << *window;
        } else {
            name << '"' << named << '"';
        }
        // The position is the border's outer corner, and right and bottom are the last pixels
        // inside: x 10, width 100 and border 2 give right 113.
        above.push_back({.window = *window,
                         .box = {.left = attributes.x,
                                 .top = attributes.y,
                                 .right = attributes.x + attributes.width + 2 * border - 1,
                                 .bottom = attributes.y + attributes.height + 2 * border - 1},
                         .name = name.str()});
    }
    return above;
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
        // The library allocates these for the caller, so they are freed after the model has been
        // compared.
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
    // These stand where the server lists no format for the depth.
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
    // For 1 bit per pixel and a pad of 32, a width of 33 rounds up to 64 bits, or 8 bytes a row;
    // 10 rows give 32 + 80 = 112.
    return 32 + row * size.height;
}

}  // namespace verdict
