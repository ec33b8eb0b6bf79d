// Preloaded into glwindow: glXMakeCurrent answers False, as it does where
// the context cannot be bound to the window, and binds nothing. The
// parameters are named as GLX's header names them.

#include <GL/glx.h>

extern "C" Bool glXMakeCurrent(Display *dpy, GLXDrawable drawable, GLXContext ctx)
{
    (void)dpy;
    (void)drawable;
    (void)ctx;
    return False;
}
