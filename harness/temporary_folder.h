// Folders and files of the harness's own, where no other local user can
// reach them: each folder made anew (mkdtemp, mode 0700) in TMPDIR, where
// TMPDIR is safe for it, else in /tmp, and removed with all it holds when
// its object goes, a failed start included.
#pragma once

#include <string>

namespace harness {

class TemporaryFolder {
public:
    // "desktop-home": TMPDIR/desktop-home-XXXXXX, mode 0700.
    explicit TemporaryFolder(const std::string &prefix);
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder &) = delete;
    TemporaryFolder &operator=(const TemporaryFolder &) = delete;
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

// Where the private folders are made: TMPDIR (as an absolute path, its
// symbolic links resolved), or /tmp where TMPDIR is unset or empty. Throws
// where the folder, or one that holds it, is another user's, or open to
// others' writing without the sticky bit: there another user could move a
// private folder aside and put one of theirs in its place.
std::string temporary_base();

// Writes a new file of mode 0600, never one that is there already nor
// through a symbolic link (O_EXCL). Throws, saying "no space left on" the
// file's folder, where its file system is full.
void write_new_file(const std::string &path, const std::string &bytes);

// The message for a file that could not be written for want of space:
// "no space left on FOLDER: could not write PATH".
std::string no_space_left(const std::string &path);

}  // namespace harness
