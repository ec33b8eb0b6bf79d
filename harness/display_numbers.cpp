#include "display_numbers.h"

#include "failure.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>

namespace harness {

namespace {

// How display numbers stay apart. On Linux an X server claims display N by
// binding the abstract socket @/tmp/.X11-unix/XN, which one socket alone can
// hold, and then the socket file /tmp/.X11-unix/XN, which it unlinks first if
// it is there; clients try the abstract socket first. Xvfb -displayfd takes
// the lowest N whose abstract socket it can bind, from :0 or from the number
// it is given, and writes no lock file. weston, sway and GNOME Shell take the
// lowest N without a live lock file /tmp/.XN-lock, create the file, bind the
// abstract socket, and on EADDRINUSE move on to N + 1. So the kernel's bind
// of the abstract socket decides between all of them, whenever they start.
// The harness reserves its own servers' numbers with lock files, above those
// that the others choose (DisplayReservation). xtrace binds a socket file
// alone: its numbers are reserved with lock files too (unused_display_name).
constexpr char socket_folder[] = "/tmp/.X11-unix";

std::string socket_file(int number)
{
    return "/tmp/.X11-unix/X" + std::to_string(number);  // in socket_folder
}

std::string lock_file(int number)
{
    return "/tmp/.X" + std::to_string(number) + "-lock";
}

// The inode of the listening socket bound to the abstract name of a display's
// socket, or 0 when none is.
unsigned long abstract_socket_inode(int number)
{
    // Lines: "Num RefCount Protocol Flags Type St Inode Path"; a listening
    // socket has the flag __SO_ACCEPTCON, an abstract name starts with '@'.
    std::ifstream table("/proc/net/unix");
    // Appended rather than added to a literal: GCC 12 warns about the latter
    // in C++20 (-Wrestrict), wrongly.
    const std::string name = std::string("@").append(socket_file(number));
    std::string line;
    std::getline(table, line);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, references, protocol, flags, type, state, path;
        unsigned long inode = 0;
        if (fields >> slot >> references >> protocol >> flags >> type >> state >> inode >> path && path == name &&
            flags == "00010000") {
            return inode;
        }
    }
    return 0;
}

// Whether one of the process's file descriptors is the socket of this inode.
bool holds_socket(pid_t pid, unsigned long inode)
{
    const std::string socket = "socket:[" + std::to_string(inode) + "]";
    std::error_code error;
    for (std::filesystem::directory_iterator fd("/proc/" + std::to_string(pid) + "/fd", error), end;
         !error && fd != end; fd.increment(error)) {
        if (std::filesystem::read_symlink(fd->path(), error).string() == socket) {
            return true;
        }
    }
    return false;
}

// The process id in an X lock file: ten digits and a newline; 0 if unreadable.
pid_t lock_owner(const std::string &path)
{
    std::ifstream file(path);
    pid_t pid = 0;
    return file >> pid ? pid : 0;
}

// The lock files of the display numbers that this process has reserved,
// removed when it ends.
struct Reservations {
    std::mutex mutex;
    std::set<std::string> locks;
    ~Reservations()
    {
        for (const auto &lock : locks) {
            unlink(lock.c_str());
        }
    }
} reservations;

// A listening socket of the display N, at its abstract name or its file;
// -1 where the name is taken.
int listening_socket(int number, bool abstract)
{
    const std::string path = socket_file(number);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path + (abstract ? 1 : 0), sizeof address.sun_path - 2);
    const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) +
                                             (abstract ? 1 + path.size() : sizeof address.sun_path));
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        fail_system("socket");
    }
    if (bind(fd, reinterpret_cast<const sockaddr *>(&address), size) != 0) {
        close(fd);
        return -1;
    }
    if (listen(fd, SOMAXCONN) != 0) {
        fail_system("listen on " + path);
    }
    return fd;
}

// Creates the lock file of a display number for this process, where there is none.
bool reserve(const std::string &lock)
{
    int fd = open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0444);
    if (fd < 0) {
        return false;
    }
    dprintf(fd, "%10d\n", getpid());
    close(fd);
    std::lock_guard<std::mutex> guard(reservations.mutex);
    reservations.locks.insert(lock);
    return true;
}

void unreserve(const std::string &lock)
{
    std::lock_guard<std::mutex> guard(reservations.mutex);
    reservations.locks.erase(lock);
    unlink(lock.c_str());
}

}  // namespace

DisplayReservation::DisplayReservation()
{
    reserve_from(first_harness_display);
}

DisplayReservation::~DisplayReservation()
{
    unreserve(lock_file(std::stoi(name_.substr(1))));
}

void DisplayReservation::take_next()
{
    const int number = std::stoi(name_.substr(1));
    unreserve(lock_file(number));
    reserve_from(number + 1);
}

void DisplayReservation::reserve_from(int number)
{
    // A socket file there is another's, lock-less (an xtrace proxy), or stale:
    // the number is passed by, the file left. The lock file is made before the
    // abstract socket is looked at, so that no other reservation can slip in
    // between.
    for (;; ++number) {
        struct stat info;
        if (stat(socket_file(number).c_str(), &info) == 0 || !reserve(lock_file(number))) {
            continue;
        }
        if (abstract_socket_inode(number) == 0) {
            name_ = std::string(":").append(std::to_string(number));
            return;
        }
        unreserve(lock_file(number));
    }
}

ReservedDisplay::ReservedDisplay()
{
    // Xvfb -displayfd, which reads no lock file, may take the number first.
    make_socket_folder();
    for (;; number_.take_next()) {
        const int number = std::stoi(name().substr(1));
        abstract_fd_ = listening_socket(number, true);
        file_fd_ = abstract_fd_ < 0 ? -1 : listening_socket(number, false);
        if (file_fd_ >= 0) {
            return;
        }
        if (abstract_fd_ >= 0) {
            close(abstract_fd_);
        }
    }
}

ReservedDisplay::~ReservedDisplay()
{
    // The socket file goes while the abstract socket is still held here, so
    // that no other server can have taken the number and bound a file of its own.
    unlink(socket_file(name()).c_str());
    close(file_fd_);
    close(abstract_fd_);
}

void remove_leftovers(const std::string &name, pid_t pid, ino_t socket_inode)
{
    const int number = std::stoi(name.substr(1));
    if (lock_owner(lock_file(number)) == pid) {
        unlink(lock_file(number).c_str());
    }
    // The socket file goes only while no server holds the display: a server
    // that ended by itself removed its own, another may have taken the
    // number since, and a file system may give the new file the inode
    // number of the old one. Every X server here binds the display's
    // abstract socket before its file.
    struct stat info;
    if (socket_inode != 0 && stat(socket_file(number).c_str(), &info) == 0 && info.st_ino == socket_inode &&
        abstract_socket_inode(number) == 0) {
        unlink(socket_file(number).c_str());
    }
}

void release_display_name(const std::string &name)
{
    const int number = std::stoi(name.substr(1));
    const std::string lock = lock_file(number);
    std::lock_guard<std::mutex> guard(reservations.mutex);
    if (reservations.locks.erase(lock) > 0) {
        // Under the lock the number is this process's alone: a socket file
        // there is what xtrace's proxy left.
        unlink(socket_file(number).c_str());
        unlink(lock.c_str());
    }
}

std::string socket_file(const std::string &name)
{
    return socket_file(std::stoi(name.substr(1)));
}

Check answers(const std::string &name, Duration timeout)
{
    // The abstract socket, which the servers here all bind, as Xlib tries it first.
    const std::string path = socket_file(name);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path + 1, sizeof address.sun_path - 2);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        fail_system("socket");
    }
    const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + path.size());
    // The connection setup: little-endian, protocol 11.0, no authorization.
    const unsigned char setup[12] = {'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    std::string seen = "nothing listens on " + name;
    if (connect(fd, reinterpret_cast<const sockaddr *>(&address), size) == 0) {
        seen = "the server on " + name + " does not answer";
        if (write(fd, setup, sizeof setup) == static_cast<ssize_t>(sizeof setup)) {
            pollfd reply{fd, POLLIN, 0};
            if (poll(&reply, 1, static_cast<int>(timeout.count())) > 0) {
                seen.clear();
            }
        }
    }
    close(fd);
    return seen.empty() ? holds() : not_yet(seen);
}

void make_socket_folder()
{
    if (mkdir(socket_folder, 01777) == 0) {
        chmod(socket_folder, 01777);  // the umask may have taken bits away
    } else if (errno != EEXIST) {
        fail_system(std::string("mkdir ") + socket_folder);
    }
    // One that another user made, or could write in without the sticky bit,
    // would let that user put sockets of theirs in the servers' place.
    struct stat folder = {};
    if (lstat(socket_folder, &folder) != 0) {
        fail_system(std::string("lstat ") + socket_folder);
    }
    if (!S_ISDIR(folder.st_mode) || (folder.st_uid != 0 && folder.st_uid != geteuid()) ||
        (folder.st_mode & S_ISVTX) == 0) {
        fail(std::string(socket_folder) +
             " is not a folder of root's with the sticky bit: another user could put sockets in the X servers' place");
    }
}

ino_t socket_file_inode(const std::string &name)
{
    struct stat socket;
    return stat(socket_file(std::stoi(name.substr(1))).c_str(), &socket) == 0 ? socket.st_ino : 0;
}

bool display_held(const std::string &name)
{
    return abstract_socket_inode(std::stoi(name.substr(1))) != 0;
}

bool holds_display_socket(pid_t pid, const std::string &name)
{
    return holds_socket(pid, abstract_socket_inode(std::stoi(name.substr(1))));
}

std::string unused_display_name()
{
    // For xtrace's proxy, or a display where nothing listens. xtrace binds
    // the socket file alone, unlinking what is there, and its clients reach
    // it only where no abstract socket is bound: the number must be one that
    // no server holds or will take. Servers that choose their own take the
    // lowest free number from 0, so numbers from 4000 up are left to these,
    // and each is reserved with a lock file of this process's, created only
    // where none exists (O_EXCL): no other test can take it, nor weston,
    // which skips numbers with a live lock file. The lock goes when the
    // traced server or the process ends. One that a killed test left is
    // skipped, not removed: two tests that both found it stale could each
    // remove it and then the other's new lock.
    for (int number = 4000 + getpid() % 20000;; ++number) {
        const std::string lock = lock_file(number);
        struct stat info;
        if (stat(socket_file(number).c_str(), &info) == 0 || abstract_socket_inode(number) != 0) {
            continue;
        }
        if (reserve(lock)) {
            return std::string(":").append(std::to_string(number));
        }
    }
}

}  // namespace harness
