#include "killed_runs.h"

#include "display_numbers.h"
#include "process.h"
#include "temporary_folder.h"
#include "wait.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace harness {

namespace {

constexpr char record_name[] = "/.harness-run";
constexpr char home_prefix[] = "desktop-home-";

// A process's start time, in clock ticks since boot; empty once it is gone.
std::string start_time_of(pid_t pid)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const auto end_of_name = stat.rfind(')');
    if (end_of_name == std::string::npos) {
        return "";
    }
    std::istringstream fields(stat.substr(end_of_name + 2));
    std::string field;
    for (int i = 3; i <= 22 && fields >> field; ++i) {
    }
    return field;
}

// This process's PID namespace ("pid:[4026531836]"): a record's process ID
// is the owner's in that namespace alone.
std::string pid_namespace()
{
    std::error_code error;
    return std::filesystem::read_symlink("/proc/self/ns/pid", error).string();
}

// Kills a process that has the home as HOME, checked through its pidfd: the
// environment read is the pidfd's process's while that has not ended.
void kill_if_it_has(pid_t pid, const std::string &entry)
{
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) {
        return;
    }
    pollfd ended{pidfd, POLLIN, 0};
    if (environment_holds(pid, entry) && poll(&ended, 1, 0) == 0 &&
        syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0) == 0) {
        // Gone before its files are looked at: a lock file names it.
        poll(&ended, 1, static_cast<int>(stretched(stop_grace).count()));
    }
    close(pidfd);
}

void kill_processes_with(const std::string &home)
{
    const std::string entry = "HOME=" + home;
    std::error_code error;
    for (std::filesystem::directory_iterator process("/proc", error), end; !error && process != end;
         process.increment(error)) {
        const std::string name = process->path().filename();
        if (name.find_first_not_of("0123456789") == std::string::npos && environment_holds(std::stoi(name), entry)) {
            kill_if_it_has(std::stoi(name), entry);
        }
    }
}

// A folder of this user's own, mode 0700, not a link: one that the harness made.
bool own_private_folder(const std::string &path)
{
    struct stat info = {};
    return lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == geteuid() &&
           (info.st_mode & 07777) == 0700;
}

// Whether no server holds the display, or none does any longer once a
// killed server of the run's, which the kernel may still be ending, is gone;
// one that holds it on is another's.
bool released(const std::string &display)
{
    return wait_until([&] { return !display_held(display); }, stop_grace);
}

// The display's files, where no server holds it.
void remove_display_files(const std::string &display, ino_t socket_inode)
{
    if (!released(display)) {
        return;
    }
    const std::string lock = "/tmp/.X" + display.substr(1) + "-lock";
    pid_t owner = 0;
    if (std::ifstream(lock) >> owner && owner > 0 && kill(owner, 0) != 0 && errno == ESRCH) {
        unlink(lock.c_str());
    }
    if (socket_inode != 0 && socket_file_inode(display) == socket_inode) {
        unlink(socket_file(display).c_str());
    }
}

// The displays that a dead owner had reserved (DisplayReservation): their
// lock files name it. Their socket files go too, where no server holds
// the display now.
void remove_reservations_of(pid_t owner)
{
    std::error_code error;
    for (std::filesystem::directory_iterator entry("/tmp", error), end; !error && entry != end;
         entry.increment(error)) {
        const std::string name = entry->path().filename();
        if (name.size() < 8 || name.rfind(".X", 0) != 0 || !name.ends_with("-lock") ||
            name.substr(2, name.size() - 7).find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        pid_t named = 0;
        if (std::ifstream(entry->path()) >> named && named == owner) {
            // Appended, not added to a literal: GCC 12 warns wrongly (-Wrestrict).
            const std::string display = std::string(":").append(name.substr(2, name.size() - 7));
            if (!released(display)) {
                continue;
            }
            unlink(socket_file(display).c_str());
            unlink(entry->path().c_str());
        }
    }
}

// Removes what one killed run's record names, once its owner is shown dead.
void remove_run(const std::string &home)
{
    const int fd = open((home + record_name).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return;  // none: not shown to be the harness's, or a home still being made
    }
    std::string text(4096, '\0');
    const ssize_t n = read(fd, text.data(), text.size());
    close(fd);
    text.resize(n > 0 ? static_cast<size_t>(n) : 0);
    std::istringstream record(text);
    std::string word, start, space;
    pid_t owner = 0;
    if (!(record >> word >> owner >> start >> space) || word != "run" || space != pid_namespace() ||
        start_time_of(owner) == start) {
        return;  // unreadable, of another PID namespace, or its owner still runs
    }
    kill_processes_with(home);
    remove_reservations_of(owner);
    std::string display, folder;
    ino_t inode = 0;
    while (record >> word) {
        if (word == "display" && record >> display >> inode && display.size() > 1 && display[0] == ':') {
            remove_display_files(display, inode);
        } else if (word == "folder" && record >> folder && !folder.empty() &&
                   std::filesystem::path(folder).parent_path() == std::filesystem::path(home).parent_path() &&
                   own_private_folder(folder)) {
            std::error_code error;
            std::filesystem::remove_all(folder, error);
        }
    }
    std::error_code error;
    std::filesystem::remove_all(home, error);
}

}  // namespace

void record_run(const std::string &home)
{
    write_new_file(home + record_name,
                   "run " + std::to_string(getpid()) + " " + start_time_of(getpid()) + " " + pid_namespace() + "\n");
}

void record_display(const std::string &home, const std::string &display, ino_t socket_inode,
                    const std::string &authority_folder)
{
    std::ofstream record(home + record_name, std::ios::app);
    record << "display " << display << " " << socket_inode << "\n";
    if (!authority_folder.empty()) {
        record << "folder " << authority_folder << "\n";
    }
}

void remove_what_killed_runs_left()
{
    const std::string base = temporary_base();
    std::error_code error;
    std::vector<std::string> homes;
    for (std::filesystem::directory_iterator entry(base, error), end; !error && entry != end; entry.increment(error)) {
        const std::string name = entry->path().filename();
        if (name.rfind(home_prefix, 0) == 0 && own_private_folder(entry->path())) {
            homes.push_back(entry->path());
        }
    }
    for (const auto &home : homes) {
        remove_run(home);
    }
}

}  // namespace harness
