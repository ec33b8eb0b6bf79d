// Preloaded into glwindow: every glXChooseVisual call appends one line to
// the file that VISUAL_REQUEST_FILE names, the attribute list as asked, up to
// and with its None, each entry a decimal number; then the real call runs.
// The parameters are named as GLX's header names them.

#include <GL/glx.h>
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace {

using ChooseVisual = XVisualInfo *(*)(Display *, int, int *);

// Where a list without its None ends the record, so that a runaway read stops.
constexpr int longest_list = 64;

}  // namespace

extern "C" XVisualInfo *glXChooseVisual(Display *dpy, int screen, int *attribList)
{
    static const auto real = reinterpret_cast<ChooseVisual>(dlsym(RTLD_NEXT, "glXChooseVisual"));
    if (const char *path = std::getenv("VISUAL_REQUEST_FILE"); path != nullptr) {
        if (std::FILE *record = std::fopen(path, "a"); record != nullptr) {
            for (int i = 0; attribList != nullptr && i < longest_list; ++i) {
                std::fprintf(record, i == 0 ? "%d" : " %d", attribList[i]);
                if (attribList[i] == None) {
                    break;
                }
            }
            std::fputc('\n', record);
            std::fclose(record);
        }
    }
    return real(dpy, screen, attribList);
}
