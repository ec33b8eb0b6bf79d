// A folder of the harness's own under /tmp, removed with all it holds when
// its object goes, a failed start included.
#pragma once

#include <string>

namespace harness {

class TemporaryFolder {
public:
    // "desktop-home": /tmp/desktop-home-XXXXXX, mode 0700.
    explicit TemporaryFolder(const std::string &prefix);
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder &) = delete;
    TemporaryFolder &operator=(const TemporaryFolder &) = delete;
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

}  // namespace harness
