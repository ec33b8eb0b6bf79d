// Preloaded into glwindow: XLookupString as Xlib has it, except that where
// it stores no text its buffer's first byte is left 'q', as a buffer that
// held a q before would be, and that F2 translates to the four bytes "quit".
// A program that reads the buffer without minding the count then quits.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <dlfcn.h>

namespace {

using LookupString = int (*)(XKeyEvent *, char *, int, KeySym *, XComposeStatus *);

// F2's translation, rebound on the program's own connection (XRebindKeysym),
// so that Xlib's real lookup returns it.
constexpr char rebound_text[] = "quit";

}  // namespace

extern "C" int XLookupString(XKeyEvent *event, char *buffer, int size, KeySym *keysym, XComposeStatus *status)
{
    static const auto real = reinterpret_cast<LookupString>(dlsym(RTLD_NEXT, "XLookupString"));
    static const bool rebound = [event] {
        XRebindKeysym(event->display, XK_F2, nullptr, 0, reinterpret_cast<const unsigned char *>(rebound_text),
                      sizeof rebound_text - 1);
        return true;
    }();
    (void)rebound;
    const int count = real(event, buffer, size, keysym, status);
    if (count == 0 && size > 0) {
        buffer[0] = 'q';
    }
    return count;
}
