#include "preload.h"

#include <cstdlib>

namespace harness {

Environment preloading(const std::string &library)
{
    std::string libraries = library;
    if (const char *already = std::getenv("LD_PRELOAD"); already != nullptr && already[0] != '\0') {
        libraries.append(":").append(already);
    }
    return {{"LD_PRELOAD", libraries}};
}

}  // namespace harness
