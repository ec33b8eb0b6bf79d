// Preloaded into glwindow: glXMakeCurrent answers False, as it does where
// the context cannot be bound to the window, and binds nothing.

#include <GL/glx.h>

extern "C" Bool glXMakeCurrent(Display *display, GLXDrawable drawable, GLXContext context)
{
    (void)display;
    (void)drawable;
    (void)context;
    return False;
}
