// The table's one list of the desktops' Debian packages
// (harness/desktop_packages.txt, which scripts/packages and scripts/run read
// too) against the table itself: a line for every row, in the table's order,
// and every program that a row runs from one of the packages on its line, as
// dpkg knows the program's file; and how the harness tells which packages
// are not installed.

#include <gtest/gtest.h>

#include "cases.h"
#include "desktop_packages.h"
#include "desktop_table.h"
#include "process.h"
#include "tool_paths.h"

#include <algorithm>
#include <filesystem>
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

TEST(DesktopPackages, NotInstalledNamesThePackagesThatAreNot)
{
    // dpkg and coreutils are essential: every Debian system has them.
    EXPECT_EQ(not_installed({"dpkg", "no-such-package", "coreutils", "unpacked:no-such-package"}),
              (std::vector<std::string>{"no-such-package", "unpacked:no-such-package"}));
}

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

INSTANTIATE_TEST_SUITE_P(, RowPackages, ::testing::ValuesIn(every_desktop()),
                         [](const auto &info) { return case_name(*info.param); });

}  // namespace
