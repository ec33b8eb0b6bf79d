// What the verdict learns of a display beyond what the harness's connection
// tells: GL as a client of the tool's own sees it, the compositing manager,
// whether the server is Xwayland, and what reading pixels back costs.
#pragma once

#include "connection.h"
#include "pictures.h"
#include "square.h"

#include <cstddef>
#include <string>
#include <vector>

namespace verdict {

// GL through a context of the tool's own, made as glwindow makes its own
// (a single-buffered RGBA visual with a 24-bit depth buffer, direct where it
// can be), with the same environment: whether it renders directly, and the
// renderer it names (GL_RENDERER), empty where it names none.
struct GlSeen {
    bool context = false;
    bool direct = false;
    std::string renderer{};
};
GlSeen query_gl(const harness::Connection &x);

// The owner of the screen's _NET_WM_CM_S<n> selection and its name: on a
// display of this machine, its process's (compton, picom, xcompmgr, KWin,
// mutter, xfwm4, compiz), told by X-Resource; else what the owner's window
// says (_NET_WM_NAME or WM_NAME).
struct CompositingManager {
    std::string selection{};  // "_NET_WM_CM_S0"
    bool owned = false;
    Window owner = None;
    std::string name{};
};
CompositingManager compositing_manager(const harness::Connection &x);

// The windows stacked above a top-level window that show on the screen:
// viewable, drawn (InputOutput), and a client's, not the server's own nor
// the compositing manager's (its overlay), each with the box it covers on
// the root and its name (WindowAbove, pictures.h).
std::vector<WindowAbove> windows_above(const harness::Connection &x, Window top_level, Window compositor);

// How the X server shows that it is Xwayland, whose screen an X client
// cannot read: its XWAYLAND extension (Xwayland 23.1 and later), or the
// model of its monitor as XFree86-VidModeExtension tells it; empty where it
// is not.
std::string xwayland_sign(const harness::Connection &x);

// The bytes that one GetImage of an area of this depth brings from the server.
std::size_t image_bytes(const harness::Connection &x, int depth, harness::Size size);

}  // namespace verdict
