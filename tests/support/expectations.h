// Expectations that the tests share.
#pragma once

#include "desktop_table.h"

#include <X11/Xlib.h>

namespace harness {

// Expects what both programs' windows share as the server reports them before
// any window manager acts: a child of the root at (0, 0) of the given size,
// without border, InputOutput, with a colormap of its own. Returns the
// window's attributes for further checks.
XWindowAttributes expect_own_top_level(const Connection &x, Window window, Size size);

}  // namespace harness
