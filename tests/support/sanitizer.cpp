// In a sanitizer build, any report makes a program fail its test: its standard
// error is no longer empty, its status no longer 0. This sets up the
// sanitizers' environment for every program the tests start.

#include "tool_paths.h"

#include <dlfcn.h>

#include <cstdlib>
#include <sstream>
#include <string>

namespace {

constexpr bool sanitized = tools::sanitizer_preload[0] != '\0';

// Mesa unloads its GLX library and its driver when the display closes, before
// the leak check at exit; preloading them keeps them mapped, so that the
// suppressions can name them.
const bool sanitizer_environment = [] {
    if (!sanitized) {
        return false;
    }
    std::istringstream libraries(tools::sanitizer_preload);
    for (std::string library; std::getline(libraries, library, ':');) {
        dlopen(library.c_str(), RTLD_NOW | RTLD_NODELETE);
    }
    setenv("LD_PRELOAD", tools::sanitizer_preload, 1);
    // Reports name modules and offsets: symbolizing them at exit can crash
    // in a program that runs under libfaketime. Set ASAN_OPTIONS to change it.
    setenv("ASAN_OPTIONS", tools::address_sanitizer_options, 0);
    setenv("LSAN_OPTIONS", tools::leak_sanitizer_options, 0);
    setenv("UBSAN_OPTIONS", "print_stacktrace=1:halt_on_error=1", 0);
    return true;
}();

}  // namespace

// The test programs themselves load Mesa too (glXGetConfig) and read the
// same suppressions; LeakSanitizer calls this where it runs.
extern "C" const char *__lsan_default_options()  // NOLINT(bugprone-reserved-identifier): the sanitizer calls it
{
    return sanitized ? tools::leak_sanitizer_options : "";
}
