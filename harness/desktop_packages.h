// The Debian packages of the desktops, from the table's one list of them
// (desktop_packages.txt, read as it stands in the sources, as scripts/packages
// reads it): whether this release packages a desktop, and what a desktop
// whose programs are not installed lacks, with the command that brings it.
#pragma once

#include "wait.h"

#include <string>
#include <vector>

namespace harness {

// A desktop's line of desktop_packages.txt.
struct DesktopPackages {
    std::string desktop{};
    // Every package that the desktop needs; "unpacked:PACKAGE" for one that
    // scripts/setup unpacks into build/PACKAGE and never installs.
    std::vector<std::string> packages{};
    std::string release{};  // the one Debian release that packages the desktop ("bookworm"); empty: every one
};
// Every line, in the file's order.
const std::vector<DesktopPackages> &desktop_packages();
// The line of a desktop; nullptr for one that has none (a test's own row,
// made from the table's).
const DesktopPackages *line_of(const std::string &desktop);
// The line of a desktop; fails for a desktop that has none.
const DesktopPackages &packages_of(const std::string &desktop);
// The folder into which scripts/setup unpacks the unpacked: packages, each
// into a folder of its name.
std::string unpacked_folder();

// Whether this release packages the desktop (a test's own row: yes); else
// which one does.
Check packaged_here(const std::string &desktop);
// Those of the packages that are not installed (an unpacked: one, not unpacked).
std::vector<std::string> not_installed(const std::vector<std::string> &packages);
// For a desktop whose programs the build did not find: which of its packages
// are not installed, and the one command that installs them and builds anew.
std::string how_to_install(const std::string &desktop);

}  // namespace harness
