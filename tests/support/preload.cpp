#include "preload.h"

#include <cstdlib>
#include <filesystem>

namespace harness {

Environment preloading(const std::string &library)
{
    // The loader splits LD_PRELOAD at spaces and colons, with no way to
    // quote one: the library goes by its bare name, which the loader looks
    // up in LD_LIBRARY_PATH, split at colons alone; so a build folder whose
    // path holds a space still works.
    const std::filesystem::path path(library);
    std::string libraries = path.filename().string();
    std::string folders = path.parent_path().string();
    for (auto [variable, list] : {std::pair{"LD_PRELOAD", &libraries}, std::pair{"LD_LIBRARY_PATH", &folders}}) {
        if (const char *already = std::getenv(variable); already != nullptr && already[0] != '\0') {
            list->append(":").append(already);
        }
    }
    return {{"LD_PRELOAD", libraries}, {"LD_LIBRARY_PATH", folders}};
}

}  // namespace harness
