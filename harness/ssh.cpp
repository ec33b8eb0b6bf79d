// X11 forwarding over ssh, as people run the programs on another machine:
// the programs run through OpenSSH's ssh client, logged in as root to
// OpenSSH's sshd on this machine, with -X (untrusted, under OpenSSH's own
// default) or -Y (trusted), to an Xvfb that admits the holders of its
// cookie. The sshd is the harness's own, unpacked from Debian's package by
// scripts/setup and never installed, with its keys and configuration in the
// desktop's private home; it serves each connection on a pipe, as ssh's
// ProxyCommand (desktops/sshd-on-a-pipe), in a network namespace of its own,
// so that nothing listens on the machine's ports, not even the forwarded
// display. The X server sees the ssh client as the programs' client.

#include "x_server.h"

#include "failure.h"
#include "tool_paths.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace harness {

namespace {

std::string text_of(const std::string &path)
{
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// A key pair without a passphrase: KEY and KEY.pub.
void make_key(const std::string &key)
{
    Process keygen(tools::ssh_keygen, {.args = {"-q", "-t", "ed25519", "-N", "", "-f", key}});
    if (keygen.wait_exit() != exited_with(0)) {
        fail("ssh-keygen failed: " + keygen.err());
    }
}

// WORD as a POSIX shell reads it back: in single quotes.
std::string shell_quoted(const std::string &word)
{
    std::string quoted = "'";
    for (char c : word) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

// The variables of the client's environment that the session takes over, so
// that a program runs there as it would here: the loader's preloads and the
// sanitizers' settings, which a sanitizer build of the tests sets.
constexpr const char *forwarded_environment = "LD_PRELOAD ASAN_OPTIONS LSAN_OPTIONS UBSAN_OPTIONS";

class SshForwarding : public Xvfb {
public:
    SshForwarding(const ServerSetup &setup, bool trusted) : Xvfb({}), folder_(setup.home + "/ssh")
    {
        std::filesystem::create_directory(folder_);
        std::filesystem::permissions(folder_, std::filesystem::perms::owner_all);
        // The session's home, with its authority file, which sshd's xauth
        // fills: made beforehand, xauth does not say that it made it.
        std::filesystem::create_directory(folder_ + "/remote");
        std::ofstream(folder_ + "/remote/Xauthority").close();
        make_key(folder_ + "/host_key");
        make_key(folder_ + "/client_key");
        std::filesystem::copy_file(folder_ + "/client_key.pub", folder_ + "/authorized_keys");
        std::ofstream(folder_ + "/known_hosts") << "ssh-desktop " << text_of(folder_ + "/host_key.pub");
        write_sshd_config();
        // The script makes its mounts private itself, where it can. sshd
        // writes its log to a file (-E) where log() finds it.
        // ssh runs the command through the user's shell: each path quoted.
        std::string proxy = shell_quoted(tools::unshare) + " --mount --net --propagation unchanged";
        for (const char *word : {tools::sshd_on_a_pipe, folder_.c_str(), tools::ip, tools::sshd}) {
            proxy.append(" ").append(shell_quoted(word));
        }
        proxy.append(" ")
            .append(shell_quoted(folder_ + "/sshd_config"))
            .append(" -E ")
            .append(shell_quoted(log_file()));
        // OpenSSH 9.8 and later run each connection in a program of their
        // own; sshd reads an option's value as a line of its configuration,
        // where double quotes keep a space.
        for (const auto &[option, path] :
             {std::pair{"SshdSessionPath", tools::sshd_session}, std::pair{"SshdAuthPath", tools::sshd_auth}}) {
            if (!std::string(path).empty()) {
                proxy.append(" -o ").append(shell_quoted(std::string(option) + "=\"" + path + "\""));
            }
        }
        // ssh reads % in the command as the start of a token of its own.
        std::string escaped;
        for (char c : proxy) {
            escaped += c == '%' ? std::string("%%") : std::string(1, c);
        }
        wrapper_ = {tools::ssh, "-F", "/dev/null", trusted ? "-Y" : "-X", "-T"};
        const std::vector<std::string> options{"BatchMode=yes",
                                               "LogLevel=ERROR",
                                               "IdentitiesOnly=yes",
                                               "IdentityFile=" + folder_ + "/client_key",
                                               "UserKnownHostsFile=" + folder_ + "/known_hosts",
                                               "HostKeyAlias=ssh-desktop",
                                               "StrictHostKeyChecking=yes",
                                               "XAuthLocation=" + std::string(tools::xauth),
                                               "ProxyCommand=" + escaped,
                                               "SendEnv=" + std::string(forwarded_environment),
                                               std::string("ForwardX11Trusted=") + (trusted ? "yes" : "no")};
        for (const auto &option : options) {
            wrapper_.insert(wrapper_.end(), {"-o", option});
        }
        wrapper_.insert(wrapper_.end(), {"root@ssh-desktop", "--"});
    }

    ~SshForwarding() override { stop(); }

    Wrapper program_wrapper() const override { return wrapper_; }

    // sshd hands the command to the session's shell as one line.
    std::string program_word(const std::string &word) const override { return shell_quoted(word); }

    std::string log() const override { return Xvfb::log() + "sshd wrote:\n" + text_of(log_file()); }

private:
    // Keys alone, no PAM, X11 forwarding, and a session whose home and
    // authority file lie in the private folder.
    void write_sshd_config() const
    {
        std::ofstream(folder_ + "/sshd_config")
            << "HostKey " << folder_ << "/host_key\n"
            << "AuthorizedKeysFile " << folder_ << "/authorized_keys\n"
            << "PasswordAuthentication no\nKbdInteractiveAuthentication no\nUsePAM no\nStrictModes no\n"
            << "PermitRootLogin prohibit-password\nPermitUserRC no\nPrintMotd no\nPrintLastLog no\nUseDNS no\n"
            << "X11Forwarding yes\nX11UseLocalhost yes\nXAuthLocation " << tools::xauth << "\n"
            << "SetEnv HOME=" << folder_ << "/remote XAUTHORITY=" << folder_ << "/remote/Xauthority\n"
            << "AcceptEnv " << forwarded_environment << "\n"
            << "LogLevel VERBOSE\n";
    }

    std::string log_file() const { return folder_ + "/sshd.log"; }

    std::string folder_;
    Wrapper wrapper_;
};

std::unique_ptr<XServer> start_ssh_untrusted(const ServerSetup &setup)
{
    return std::make_unique<SshForwarding>(setup, false);
}

std::unique_ptr<XServer> start_ssh_trusted(const ServerSetup &setup)
{
    return std::make_unique<SshForwarding>(setup, true);
}

constexpr Tool ssh_tools[]{{.name = "ssh", .path = tools::ssh},
                           {.name = "ssh-keygen", .path = tools::ssh_keygen},
                           {.name = "sshd (scripts/setup unpacks it)", .path = tools::sshd},
                           {.name = "unshare", .path = tools::unshare},
                           {.name = "ip", .path = tools::ip},
                           {.name = "xauth", .path = tools::xauth},
                           {.name = "Xvfb", .path = tools::xvfb}};

}  // namespace

extern constinit const ServerKind ssh_untrusted_server{.start = start_ssh_untrusted, .tools = ssh_tools};
extern constinit const ServerKind ssh_trusted_server{.start = start_ssh_trusted, .tools = ssh_tools};

}  // namespace harness
