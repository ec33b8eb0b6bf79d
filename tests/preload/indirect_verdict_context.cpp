// Preloaded into the verdict tool, and so into the program it starts: in the
// tool alone, glXCreateContext asks for an indirect context, which a server
// without indirect GLX refuses with an error, as a server that refuses the
// tool's own context does. The parameters are named as GLX's header names them.

#include <GL/glx.h>
#include <dlfcn.h>

#include <cerrno>
#include <string_view>

extern "C" GLXContext glXCreateContext(Display *dpy, XVisualInfo *vis, GLXContext shareList, Bool direct)
{
    using Real = GLXContext (*)(Display *, XVisualInfo *, GLXContext, Bool);
    static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "glXCreateContext"));
    const bool in_the_tool = std::string_view(program_invocation_short_name) == "verdict";
    return real(dpy, vis, shareList, in_the_tool ? False : direct);
}
