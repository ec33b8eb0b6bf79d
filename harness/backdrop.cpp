// The opaque window of backdrop_colour beneath the programs' windows, in the
// form that each desktop keeps beneath them.

#include "desktop.h"

#include <X11/Xatom.h>

namespace harness {

namespace {

void set_atoms(const Connection &x, Window window, const std::string &property, const std::vector<std::string> &names)
{
    std::vector<Atom> atoms;
    atoms.reserve(names.size());
    for (const auto &name : names) {
        atoms.push_back(x.atom(name));
    }
    XChangeProperty(x.display(), window, x.atom(property), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char *>(atoms.data()), static_cast<int>(atoms.size()));
}

}  // namespace

void show_backdrop(const Connection &x, Backdrop backdrop)
{
    if (backdrop == Backdrop::own_background) {
        return;
    }
    Display *display = x.display();
    XWindowAttributes root;
    XGetWindowAttributes(display, x.root(), &root);
    XSetWindowAttributes attributes{};
    attributes.background_pixel = backdrop_colour;  // the root visual is 24-bit TrueColor
    // Unmanaged only where it is the lowest window.
    attributes.override_redirect = backdrop == Backdrop::lowest_window ? True : False;
    Window window =
        XCreateWindow(display, x.root(), 0, 0, static_cast<unsigned>(root.width), static_cast<unsigned>(root.height), 0,
                      CopyFromParent, InputOutput, CopyFromParent, CWBackPixel | CWOverrideRedirect, &attributes);
    if (backdrop == Backdrop::desktop_window) {
        set_atoms(x, window, "_NET_WM_WINDOW_TYPE", {"_NET_WM_WINDOW_TYPE_DESKTOP"});
    }
    XMapWindow(display, window);
    if (backdrop == Backdrop::lowest_window) {
        XLowerWindow(display, window);
    }
    x.sync();
    x.wait_for([&] { return x.viewable(window); });
}

}  // namespace harness
