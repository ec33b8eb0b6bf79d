/*
 * Makes private folders and new files in them, after checking that the place they go is fit for
 * it. The constructor asks temporary_base() first, which throws before anything is made; the
 * destructor removes the whole tree. The folder maker and the file writer both report a full file
 * system through no_space_left(), and other failures with the system's reason.
 */
#include "temporary_folder.h"

#include "failure.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

namespace harness {

std::string temporary_base()
{
    const char *tmpdir = std::getenv("TMPDIR");
    const std::string given = tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
    std::error_code error;
    const std::filesystem::path base = std::filesystem::canonical(std::filesystem::absolute(given), error);
    if (error) {
        fail("TMPDIR=" + given + ": " + error.message());
    }
    // The walk goes from the base up to the root: for /tmp/a it checks /tmp/a, /tmp and then /.
    // The path is canonical by now, so each parent_path() is the folder that really holds the one
    // before.
    for (std::filesystem::path folder = base;; folder = folder.parent_path()) {
        struct stat info = {};
        if (stat(folder.c_str(), &info) != 0) {
            fail_system("stat " + folder.string());
        }
        // Mode 1777 passes because of the sticky bit; 0777 and 0775 do not.
        const bool others_write = (info.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (info.st_mode & S_ISVTX) == 0;
        if (!S_ISDIR(info.st_mode) || (info.st_uid != 0 && info.st_uid != geteuid()) || others_write) {
            fail("TMPDIR=" + given + ": " + folder.string() +
                 " is another user's, or others may write in it without the sticky bit: no private folder can be "
                 "made safely there");
        }
        // The root is its own parent, which ends the loop.
        if (folder == folder.parent_path()) {
            return base.string();
        }
    }
}

TemporaryFolder::TemporaryFolder(const std::string &prefix)
{
    std::string pattern = temporary_base() + "/" + prefix + "-XXXXXX";
    // mkdtemp replaces the X's in place, so pattern holds the real path afterwards.
    if (mkdtemp(pattern.data()) == nullptr) {
        if (errno == ENOSPC) {
            fail(no_space_left(pattern));
        }
        fail_system("mkdtemp " + pattern);
    }
    path_ = pattern;
}

TemporaryFolder::~TemporaryFolder()
{
    // The overload with an error code does not throw on a failed removal, as a destructor must
    // not.
    std::error_code error;
    std::filesystem::remove_all(path_, error);
}

std::string no_space_left(const std::string &path)
{
    return "no space left on " + std::filesystem::path(path).parent_path().string() + ": could not write " + path;
}

void write_new_file(const std::string &path, const std::string &bytes)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (errno == ENOSPC) {
            fail(no_space_left(path));
        }
        fail_system("open " + path);
    }
    size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            // The reason is kept before close and unlink, which may change errno. A write of 0
            // bytes sets no errno and counts as a full disk.
            const int reason = n < 0 ? errno : ENOSPC;
            close(fd);
            unlink(path.c_str());  // the file made here, never another's (O_EXCL)
            if (reason == ENOSPC || reason == EDQUOT) {
                fail(no_space_left(path));
            }
            fail("write " + path + ": " + std::strerror(reason));
        }
        written += static_cast<size_t>(n);
    }
    // Some file systems report a failed write only at close, so the file counts as written only
    // after this succeeds.
    if (close(fd) != 0) {
        const int reason = errno;
        unlink(path.c_str());
        errno = reason;
        if (errno == ENOSPC || errno == EDQUOT) {
            fail(no_space_left(path));
        }
        fail_system("close " + path);
    }
}

}  // namespace harness
