/*
 * Parses the package list of the desktops into records and answers questions about one desktop
 * from them. The list is read at the first request and kept for the life of the process, so each
 * lookup searches the same vector. A release check compares a record with the codename in
 * /etc/os-release; an installation check asks dpkg-query, or looks for a folder where the package
 * is only unpacked. The installation advice combines the lookup with that second check.
 */
#include "desktop_packages.h"

#include "failure.h"
#include "process.h"
#include "tool_paths.h"

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace harness {

namespace {

std::vector<DesktopPackages> read_desktop_packages()
{
    std::ifstream file(tools::desktop_packages);
    if (!file) {
        fail(std::string("cannot read ") + tools::desktop_packages);
    }
    std::vector<DesktopPackages> lines;
    for (std::string line; std::getline(file, line);) {
        std::istringstream words(line);
        DesktopPackages desktop;
        // A blank line fails the extraction, which also keeps front() off an empty string. A #
        // starts a comment only as the line's first word; further on it is read as part of a
        // package.
        if (!(words >> desktop.desktop) || desktop.desktop.front() == '#') {
            continue;
        }
        for (std::string word; words >> word;) {
            // The bracketed release counts only straight after the desktop's name: "x [bookworm] a
            // b" gives release "bookworm" and packages a and b, while in "x a [bookworm]" the
            // brackets become a package.
            if (desktop.packages.empty() && desktop.release.empty() && word.front() == '[' && word.back() == ']') {
                desktop.release = word.substr(1, word.size() - 2);
            } else {
                desktop.packages.push_back(word);
            }
        }
        lines.push_back(std::move(desktop));
    }
    return lines;
}

// This system's Debian release, by its codename (VERSION_CODENAME).
const std::string &debian_release()
{
    static const std::string release = [] {
        std::ifstream os_release("/etc/os-release");
        for (std::string line; std::getline(os_release, line);) {
            if (line.starts_with("VERSION_CODENAME=")) {
                return line.substr(line.find('=') + 1);
            }
        }
        // With no codename found, a desktop bound to a release counts as not packaged here, and
        // one without still passes.
        return std::string();
    }();
    return release;
}

// "a, b and c".
std::string listed(const std::vector<std::string> &words)
{
    std::string text;
    for (std::size_t i = 0; i < words.size(); ++i) {
        text += (i == 0 ? "" : i + 1 == words.size() ? " and " : ", ") + words[i];
    }
    return text;
}

}  // namespace

const std::vector<DesktopPackages> &desktop_packages()
{
    static const std::vector<DesktopPackages> lines = read_desktop_packages();
    return lines;
}

// The pointer stays valid, as the vector is never changed once built. Of two lines for one
// desktop, the first wins.
const DesktopPackages *line_of(const std::string &desktop)
{
    for (const auto &line : desktop_packages()) {
        if (line.desktop == desktop) {
            return &line;
        }
    }
    return nullptr;
}

const DesktopPackages &packages_of(const std::string &desktop)
{
    if (const auto *line = line_of(desktop)) {
        return *line;
    }
    fail("no line for the desktop " + desktop + " in " + tools::desktop_packages);
}

std::string unpacked_folder()
{
    return tools::unpacked_packages;
}

Check packaged_here(const std::string &desktop)
{
    const auto *line = line_of(desktop);
    if (line == nullptr || line->release.empty() || line->release == debian_release()) {
        return holds();
    }
    return not_yet("Debian's " + debian_release() + " does not package it, only " + line->release + " does");
}

std::vector<std::string> not_installed(const std::vector<std::string> &packages)
{
    // Each package prints as "installed cwm", status first. If every package is an unpacked: one,
    // no name is passed and dpkg-query lists all it knows, which does no harm: the set is only
    // searched by name.
    std::vector<std::string> args{"-W", "-f=${db:Status-Status} ${Package}\\n"};
    for (const auto &package : packages) {
        if (!package.starts_with("unpacked:")) {
            args.push_back(package);
        }
    }
    Process query(tools::dpkg_query, {.args = args});
    query.wait_exit();  // 1 where it knows a package not at all
    std::set<std::string> installed;
    for (const auto &line : lines_of(query.out())) {
        if (line.starts_with("installed ")) {
            installed.insert(line.substr(line.find(' ') + 1));
        }
    }
    std::vector<std::string> missing;
    for (const auto &package : packages) {
        // 9 is the length of "unpacked:". The result keeps that prefix and the order given.
        const bool there = package.starts_with("unpacked:")
                               ? std::filesystem::is_directory(unpacked_folder() + "/" + package.substr(9))
                               : installed.contains(package);
        if (!there) {
            missing.push_back(package);
        }
    }
    return missing;
}

std::string how_to_install(const std::string &desktop)
{
    // This comes first because packages_of fails for a desktop without a line.
    if (line_of(desktop) == nullptr) {
        return "scripts/setup ci test installs the test packages";
    }
    const std::string command = "scripts/setup programs " + desktop;
    const auto missing = not_installed(packages_of(desktop).packages);
    if (missing.empty()) {
        return "its packages are all installed, but were not when it was built: " + command + " builds anew";
    }
    return "of its packages, " + listed(missing) + (missing.size() == 1 ? " is" : " are") + " not: " + command +
           " installs them";
}

}  // namespace harness
