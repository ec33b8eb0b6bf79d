/*
 * Makes a uniquely named folder with mkdtemp, which fills in the X's of the pattern, and deletes
 * it in the destructor.
 */
#include "temporary_folder.h"

#include "failure.h"

#include <stdlib.h>

#include <filesystem>
#include <vector>

namespace harness {

TemporaryFolder::TemporaryFolder(const std::string &prefix)
{
    std::string pattern = "/tmp/" + prefix + "-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        fail_system("mkdtemp " + pattern);
    }
    path_ = pattern;
}

TemporaryFolder::~TemporaryFolder()
{
    // With an error_code, a failed removal does not throw out of the destructor.
    std::error_code error;
    std::filesystem::remove_all(path_, error);
}

}  // namespace harness
