// Display numbers: which X server holds one, numbers reserved for displays
// the harness makes itself (xtrace's proxies, a display where nothing
// listens, the sockets it hands a server), and what a killed server leaves
// behind.
#pragma once

#include "wait.h"

#include <sys/types.h>

#include <string>
#include <vector>

namespace harness {

// X servers keep their sockets in /tmp/.X11-unix, which the first X server
// since boot creates. Xvfb does so itself; weston's XWayland does not, and
// weston crashes without it. Throws where the folder is not root's, or
// lacks the sticky bit.
void make_socket_folder();
// The socket file of the display ":N".
std::string socket_file(const std::string &name);
// Whether an X server answers a client's first words on the display ":N"
// within the deadline (with a welcome or a refusal alike): Xlib's own
// connect waits without end on a server that accepts and never answers. Not
// for a server that resets as its last client goes (Xvfb by default).
Check answers(const std::string &name, Duration timeout = default_timeout);

// A display name on which no server listens, reserved with a lock file
// until release_display_name (which also removes a socket file left on it)
// or the end of this process.
std::string unused_display_name();
void release_display_name(const std::string &name);

// The numbers of the harness's own servers (its Xvfb servers, the display it
// hands KWin) start here. The numbers below are left to the servers that
// choose their own from :0 up, and to the user's own sessions: wlroots'
// Xwayland (sway's) looks at :0 to :32 alone, and fails to start where other
// servers hold all of them; GNOME Shell's tries 50 numbers.
constexpr int first_harness_display = 100;

// A display number, from first_harness_display up, on which no server
// listens and no lock file lies, reserved with a lock file of this process's
// until it goes: the servers that read lock files pass it by.
class DisplayReservation {
public:
    DisplayReservation();
    ~DisplayReservation();
    DisplayReservation(const DisplayReservation &) = delete;
    DisplayReservation &operator=(const DisplayReservation &) = delete;
    const std::string &name() const { return name_; }  // ":N"
    // Gives the number up, as one that a server which reads no lock file
    // took first, and reserves the next free one.
    void take_next();

private:
    void reserve_from(int number);
    std::string name_;
};

// A display whose listening sockets the harness makes itself and hands to a
// server that can take them (Xwayland's -listenfd, through KWin), so that the
// server looks for no number of its own: a reserved number with its abstract
// socket and its socket file bound. While it lives the number is its own,
// whoever else holds the sockets; it removes the socket file when it goes.
class ReservedDisplay {
public:
    ReservedDisplay();
    ~ReservedDisplay();
    ReservedDisplay(const ReservedDisplay &) = delete;
    ReservedDisplay &operator=(const ReservedDisplay &) = delete;
    const std::string &name() const { return number_.name(); }  // ":N"
    // The listening sockets, abstract first, for the server to inherit.
    std::vector<int> sockets() const { return {abstract_fd_, file_fd_}; }

private:
    DisplayReservation number_;
    int abstract_fd_ = -1, file_fd_ = -1;
};

// Whether a server listens on the display ":N", at its abstract socket.
bool display_held(const std::string &name);
// Whether the process holds the abstract socket of the display ":N", which
// clients try first.
bool holds_display_socket(pid_t pid, const std::string &name);
// The inode of the display's socket file; 0 where there is none.
ino_t socket_file_inode(const std::string &name);
// Removes the lock file and the socket file that a killed server left, while
// they are still that server's own (its pid, the inode it had).
void remove_leftovers(const std::string &name, pid_t pid, ino_t socket_inode);

}  // namespace harness
