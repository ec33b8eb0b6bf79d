#include "isolation.h"

#include "failure.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace bench {

using harness::fail;
using harness::fail_system;

namespace {

void write_file(const std::string &path, const std::string &text)
{
    std::ofstream file(path);
    file << text;
    file.close();
    if (!file) {
        fail("cannot write " + path);
    }
}

void bring_loopback_up()
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = fd >= 0 && ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    if (up) {
        request.ifr_flags |= IFF_UP;
        up = ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    }
    if (fd >= 0) {
        close(fd);
    }
    if (!up) {
        fail_system("cannot bring the loopback interface up");
    }
}

// Whether a path, absolute and lexically normal, lies in /tmp or is /tmp.
bool in_tmp(const std::filesystem::path &path)
{
    return path.is_absolute() && std::distance(path.begin(), path.end()) >= 2 && *std::next(path.begin()) == "tmp";
}

// A folder kept in the private /tmp: opened while the machine's /tmp still
// shows, and the path it is bound to once the new one covers it.
struct KeptFolder {
    int fd = -1;
    std::filesystem::path at;
};

// The folders among `kept` that lie in /tmp, as named and as their links
// resolve, each opened; none inside another that is kept already.
std::vector<KeptFolder> open_kept(const std::vector<std::filesystem::path> &kept)
{
    std::vector<std::pair<std::filesystem::path, std::filesystem::path>> places;  // where, and what it names
    for (const auto &folder : kept) {
        std::filesystem::path named = std::filesystem::absolute(folder).lexically_normal();
        if (!named.has_filename()) {
            named = named.parent_path();  // a trailing "/"
        }
        for (const auto &at : {named, std::filesystem::weakly_canonical(named)}) {
            if (at == "/tmp") {
                fail("cannot keep " + folder.string() +
                     ": the benchmark replaces /tmp with its own; name a folder in it");
            }
            if (in_tmp(at)) {
                places.emplace_back(at, named);
            }
        }
    }
    std::sort(places.begin(), places.end());
    std::vector<KeptFolder> folders;
    for (const auto &place : places) {
        const std::filesystem::path &at = place.first, &named = place.second;
        const bool within = std::any_of(folders.begin(), folders.end(), [&at](const KeptFolder &outer) {
            const auto relative = at.lexically_relative(outer.at);
            return !relative.empty() && *relative.begin() != "..";
        });
        if (within) {
            continue;
        }
        const int fd = open(named.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) {
            fail_system("cannot open " + named.string());
        }
        folders.push_back(KeptFolder{.fd = fd, .at = at});
    }
    return folders;
}

// Binds each kept folder into the private /tmp at its own path.
void bind_kept(const std::vector<KeptFolder> &folders)
{
    for (const auto &folder : folders) {
        std::filesystem::create_directories(folder.at);
        const std::string source = "/proc/self/fd/" + std::to_string(folder.fd);
        if (mount(source.c_str(), folder.at.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) {
            fail_system("cannot keep " + folder.at.string() + " in the private /tmp");
        }
        close(folder.fd);
    }
}

}  // namespace

void enter_private_namespaces(const std::vector<std::filesystem::path> &kept)
{
    // As root, the namespaces are made directly; otherwise inside a user
    // namespace that maps the user to itself.
    constexpr int namespaces = CLONE_NEWNET | CLONE_NEWNS;
    if (unshare(namespaces) != 0) {
        const uid_t uid = getuid();
        const gid_t gid = getgid();
        if (unshare(CLONE_NEWUSER | namespaces) != 0) {
            fail_system("cannot make namespaces for the benchmark");
        }
        write_file("/proc/self/setgroups", "deny");
        write_file("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1");
        write_file("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1");
    }
    bring_loopback_up();
    // The new /tmp must not show up outside: the mount it lies in stops
    // passing mounts on. In a chroot the root may be no mount point, but
    // /tmp then often is.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 &&
        mount(nullptr, "/tmp", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        fail_system("cannot keep the benchmark's mounts to itself");
    }
    const std::vector<KeptFolder> folders = open_kept(kept);
    if (mount("tmpfs", "/tmp", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0) {
        fail_system("cannot mount a private /tmp");
    }
    bind_kept(folders);
    if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
        fail_system("cannot take in orphaned processes");
    }
}

std::vector<std::string> network_interfaces()
{
    std::vector<std::string> names;
    if (struct if_nameindex *interfaces = if_nameindex()) {
        for (const struct if_nameindex *i = interfaces; i->if_index != 0; ++i) {
            names.emplace_back(i->if_name);
        }
        if_freenameindex(interfaces);
    }
    return names;
}

std::vector<std::string> tcp_listeners()
{
    // Lines of /proc/net/tcp and tcp6: "sl local_address rem_address st ...",
    // the address in hexadecimal words as the kernel holds them, the port in
    // hexadecimal; state 0A is LISTEN.
    std::vector<std::string> listeners;
    for (const bool six : {false, true}) {
        std::ifstream table(six ? "/proc/net/tcp6" : "/proc/net/tcp");
        std::string line;
        std::getline(table, line);
        while (std::getline(table, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            if (!(fields >> slot >> local >> remote >> state) || state != "0A") {
                continue;
            }
            const std::string hex = local.substr(0, local.find(':'));
            const unsigned port = std::stoul(local.substr(local.find(':') + 1), nullptr, 16);
            std::uint32_t words[4] = {};
            for (size_t i = 0; i < hex.size() / 8 && i < 4; ++i) {
                words[i] = static_cast<std::uint32_t>(std::stoul(hex.substr(8 * i, 8), nullptr, 16));
            }
            char text[INET6_ADDRSTRLEN] = "";
            inet_ntop(six ? AF_INET6 : AF_INET, words, text, sizeof text);
            // Appended piece by piece: GCC 12 warns about a literal added to
            // a string in C++20 (-Wrestrict), wrongly.
            std::string address = six ? std::string("[").append(text).append("]") : std::string(text);
            listeners.push_back(address.append(":").append(std::to_string(port)));
        }
    }
    return listeners;
}

std::vector<pid_t> processes_left()
{
    std::vector<pid_t> left;
    std::error_code error;
    for (std::filesystem::directory_iterator entry("/proc", error), end; !error && entry != end;
         entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::ifstream stat(entry->path() / "stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const size_t close = text.rfind(')');
        if (close == std::string::npos) {
            continue;
        }
        // After the command: the state, then the parent's process id.
        std::istringstream fields(text.substr(close + 2));
        char state = 0;
        pid_t parent = 0;
        if (!(fields >> state >> parent) || parent != getpid()) {
            continue;
        }
        const pid_t pid = std::stoi(name);
        if (state == 'Z') {
            waitpid(pid, nullptr, WNOHANG);
        } else {
            left.push_back(pid);
        }
    }
    return left;
}

}  // namespace bench
