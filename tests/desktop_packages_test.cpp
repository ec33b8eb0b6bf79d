// The table's one list of the desktops' Debian packages
// (harness/desktop_packages.txt, which scripts/packages and scripts/run read
// too) against the table itself: a line for every row, in the table's order,
// and every program that a row runs from one of the packages on its line, as
// dpkg knows the program's file; and how the harness and scripts/packages
// tell whether this release packages a desktop and which packages are not
// installed, which the two read alike.

#include <gtest/gtest.h>

#include "cases.h"
#include "desktop_packages.h"
#include "desktop_table.h"
#include "process.h"
#include "temporary_folder.h"
#include "tool_paths.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

using namespace harness;

namespace {

TEST(DesktopPackages, HaveALineForEveryRowOfTheTableInItsOrder)
{
    std::vector<std::string> rows, lines;
    for (const auto &desktop : desktops()) {
        rows.push_back(desktop.name);
    }
    for (const auto &line : desktop_packages()) {
        lines.push_back(line.desktop);
    }
    EXPECT_EQ(lines, rows) << "the lines of " << tools::desktop_packages << " are not the rows of the table";
}

// What scripts/packages says, as scripts/setup and scripts/run read it: the
// output of a command of its functions, given the arguments; a status other
// than 0 as "status N".
std::string scripts_packages(const std::string &functions, const std::vector<std::string> &args,
                             const Environment &env = {})
{
    std::vector<std::string> command{"-c", "source \"$0\"; " + functions, tools::scripts_packages};
    command.insert(command.end(), args.begin(), args.end());
    Process script("/bin/bash", {.args = command, .env = env});
    const auto status = script.wait_exit();
    std::string said = script.out();
    if (status && *status != exited_with(0)) {
        said += "status " + std::to_string(status->exited ? status->code : 128 + status->signal);
    }
    return said;
}

// Which of its packages scripts/packages names not installed, once it has
// asked dpkg, as scripts/run does.
const std::string scripts_not_installed = "note_installed \"$@\"; not_installed \"$@\"";

// The packages, one a line, as scripts/packages lists them.
std::string one_a_line(const std::vector<std::string> &packages)
{
    std::string lines;
    for (const auto &package : packages) {
        lines += package + "\n";
    }
    return lines;
}

TEST(DesktopPackages, NotInstalledNamesThePackagesThatAreNot)
{
    // dpkg and coreutils are essential: every Debian system has them.
    const std::vector<std::string> asked{"dpkg", "no-such-package", "coreutils", "unpacked:no-such-package"};
    const std::vector<std::string> missing{"no-such-package", "unpacked:no-such-package"};
    EXPECT_EQ(not_installed(asked), missing);
    EXPECT_EQ(scripts_packages(scripts_not_installed, asked), one_a_line(missing));
}

// The build found the sshd in the folder into which scripts/setup unpacks
// it (the tests' build requires it there): it is not missing.
TEST(DesktopPackages, TheUnpackedSshdIsNotMissing)
{
    const std::string unpacked = "unpacked:openssh-server";
    ASSERT_TRUE(std::string(tools::sshd).starts_with(unpacked_folder() + "/openssh-server/")) << tools::sshd;
    EXPECT_EQ(not_installed({unpacked}), std::vector<std::string>{});
    EXPECT_EQ(scripts_packages(scripts_not_installed, {unpacked}), "");
}

// --- Whether a package is installed, in each state that dpkg gives one ---------------------

struct PackageState {
    std::string name{};
    std::string status{};  // the "Status:" field of dpkg's database
    bool installed = false;
};
void PrintTo(const PackageState &row, std::ostream *out)
{
    *out << row.name;
}

std::vector<PackageState> package_states()
{
    return {
        {.name = "Installed", .status = "install ok installed", .installed = true},
        {.name = "InstalledAndHeld", .status = "hold ok installed", .installed = true},
        // Removed, with its configuration files left.
        {.name = "ConfigFilesLeft", .status = "deinstall ok config-files"},
        {.name = "Unpacked", .status = "install ok unpacked"},
        {.name = "HalfConfigured", .status = "install ok half-configured"},
        {.name = "Purged", .status = "purge ok not-installed"},
    };
}

class PackageInState : public ::testing::TestWithParam<PackageState> {};

TEST_P(PackageInState, IsInstalledOnlyWhereDpkgSaysSo)
{
    // A dpkg database of the test's own (dpkg-query reads DPKG_ADMINDIR's),
    // which holds the one package.
    const TemporaryFolder database("dpkg-database");
    const std::string package = "state-of-a-package";
    std::ofstream(database.path() + "/status")
        << "Package: " << package << "\nStatus: " << GetParam().status
        << "\nArchitecture: all\nVersion: 1\nMaintainer: Nobody <nobody@example.org>\nDescription: a package\n";
    const std::vector<std::string> missing =
        GetParam().installed ? std::vector<std::string>{} : std::vector<std::string>{package};
    ASSERT_EQ(setenv("DPKG_ADMINDIR", database.path().c_str(), 1), 0);
    const auto harness_says = not_installed({package});
    unsetenv("DPKG_ADMINDIR");
    EXPECT_EQ(harness_says, missing) << "the harness, of a package whose status is " << GetParam().status;
    EXPECT_EQ(scripts_packages(scripts_not_installed, {package}, {{"DPKG_ADMINDIR", database.path()}}),
              one_a_line(missing))
        << "scripts/packages, of a package whose status is " << GetParam().status;
}

INSTANTIATE_TEST_SUITE_P(, PackageInState, ::testing::ValuesIn(package_states()),
                         [](const auto &info) { return info.param.name; });

// The names by which dpkg may know a file: its path, where its links lead
// (an alternative's), and each with and without /usr before bin, sbin and
// lib, where Debian 12's packages still install some files (/bin is /usr/bin).
std::vector<std::string> names_of(const std::string &path)
{
    std::vector<std::string> names{path};
    std::error_code error;
    if (const auto real = std::filesystem::canonical(path, error).string(); !error && real != path) {
        names.push_back(real);
    }
    const std::vector<std::string> found = names;
    for (const auto &name : found) {
        for (const std::string folder : {"/bin/", "/sbin/", "/lib"}) {
            if (name.starts_with("/usr" + folder)) {
                names.push_back(name.substr(4));
            } else if (name.starts_with(folder)) {
                names.push_back("/usr" + name);
            }
        }
    }
    return names;
}

// The packages that a file comes from, as dpkg knows them; "unpacked:PACKAGE"
// for one in the folder into which scripts/setup unpacks PACKAGE.
std::vector<std::string> packages_providing(const std::string &path)
{
    if (const std::string folder = unpacked_folder() + "/"; path.starts_with(folder)) {
        const std::string inside = path.substr(folder.size());
        return {"unpacked:" + inside.substr(0, inside.find('/'))};
    }
    std::vector<std::string> packages;
    for (const auto &name : names_of(path)) {
        Process search(tools::dpkg_query, {.args = {"-S", name}});
        search.wait_exit();  // 1 where no package has the file
        for (const auto &line : lines_of(search.out())) {
            // "PACKAGE[:ARCH], ...: PATH"; a diversion's lines say "diversion by".
            if (line.starts_with("diversion by") || !line.ends_with(": " + name)) {
                continue;
            }
            std::istringstream owners(line.substr(0, line.size() - name.size() - 2));
            for (std::string owner; std::getline(owners >> std::ws, owner, ',');) {
                packages.push_back(owner.substr(0, owner.find(':')));
            }
        }
    }
    return packages;
}

class RowPackages : public ::testing::TestWithParam<const DesktopDescription *> {};

TEST_P(RowPackages, ProvideEveryProgramThatTheRowRuns)
{
    const auto &desktop = *GetParam();
    if (auto packaged = packaged_here(desktop.name); !packaged) {
        GTEST_SKIP() << packaged.seen();
    }
    const auto &packages = packages_of(desktop.name).packages;
    std::string not_found;
    for (const auto &tool : tools_of(desktop)) {
        if (std::string(tool.path).empty()) {
            not_found += std::string(not_found.empty() ? "" : ", ") + tool.name;
            continue;
        }
        std::string from;
        bool named = false;
        for (const auto &package : packages_providing(tool.path)) {
            from += (from.empty() ? "" : ", ") + package;
            named = named || std::ranges::find(packages, package) != packages.end();
        }
        EXPECT_TRUE(named) << desktop.name << " runs " << tool.name << " (" << tool.path << "), which comes from "
                           << (from.empty() ? "no package that dpkg knows" : from) << ": its line in "
                           << tools::desktop_packages << " names none of them";
    }
    if (!not_found.empty()) {
        GTEST_SKIP() << not_found << " not installed, so not checked";
    }
}

std::vector<const DesktopDescription *> every_desktop()
{
    std::vector<const DesktopDescription *> all;
    for (const auto &description : desktops()) {
        all.push_back(&description);
    }
    return all;
}

// A row whose packages are all installed is one that this release packages
// (xpra on Debian 12, where the test set installs it, and its cases run);
// and scripts/packages, which makes the test set, agrees on every row.
TEST_P(RowPackages, AreThisReleasesWhereInstalled)
{
    const auto &desktop = *GetParam();
    const auto packaged = packaged_here(desktop.name);
    const auto missing = not_installed(packages_of(desktop.name).packages);
    EXPECT_TRUE(packaged || !missing.empty())
        << desktop.name << "'s packages are all installed, but the harness says: " << packaged.seen();
    EXPECT_EQ(scripts_packages("packaged_here \"$1\"", {desktop.name}), packaged ? "" : "status 1")
        << "scripts/packages and the harness differ on whether this release packages " << desktop.name
        << "; the harness says: " << (packaged ? "it does" : packaged.seen());
}

INSTANTIATE_TEST_SUITE_P(, RowPackages, ::testing::ValuesIn(every_desktop()),
                         [](const auto &info) { return case_name(*info.param); });

}  // namespace
