// The Debian package built from debian/: what it holds, what it depends on,
// the glwindow it installs at work on a real X desktop, and the
// installed-package tests of debian/tests run against it, with the packages
// they depend on (the hardening of its binaries is DebianPackage/HardenedBinaries). The package is unpacked into a
// scratch root, never installed on the machine.

#include <gtest/gtest.h>

#include "fixture.h"
#include "temporary_folder.h"
#include "tool_paths.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

using namespace harness;

namespace {

std::string read_file(const std::filesystem::path &path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The values of a field, one a paragraph, in a control file whose fields
// each take one line (as debian/tests/control's do).
std::vector<std::string> field_values(const std::string &control, const std::string &field)
{
    std::vector<std::string> values;
    std::istringstream lines(control);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(field + ":", 0) == 0) {
            values.push_back(line.substr(field.size() + 1));
        }
    }
    return values;
}

// The words of a text, taking commas and `separator` as white space.
std::vector<std::string> words_of(std::string text, char separator = ',')
{
    for (char &c : text) {
        if (c == ',' || c == separator) {
            c = ' ';
        }
    }
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string word; in >> word;) {
        words.push_back(word);
    }
    return words;
}

std::string autopkgtest_control()
{
    return read_file(std::filesystem::path(tools::autopkgtest_dir) / "control");
}

class InstalledPackage : public ProgramTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(std::filesystem::exists(tools::debian_package)) << "no package " << tools::debian_package;
        folder = std::make_unique<TemporaryFolder>("package-test");  // a new folder of its own, mode 0700
        scratch = folder->path();
        root = scratch / "root";
        Process extract(tools::dpkg_deb, {.args = {"-x", tools::debian_package, root.string()}});
        ASSERT_EQ(extract.wait_exit(), exited_with(0)) << extract.err();
    }
    void TearDown() override
    {
        ProgramTest::TearDown();
        folder.reset();
    }

    std::unique_ptr<TemporaryFolder> folder;
    std::filesystem::path scratch, root;
};

TEST_F(InstalledPackage, HoldsBothProgramsTheirManualPagesAndCopyright)
{
    for (const char *file : {"usr/bin/glwindow", "usr/bin/transparent", "usr/share/man/man1/glwindow.1.gz",
                             "usr/share/man/man1/transparent.1.gz", "usr/share/doc/glwindow-transparent/copyright",
                             "usr/share/doc/glwindow-transparent/changelog.Debian.gz"}) {
        EXPECT_TRUE(std::filesystem::exists(root / file)) << file;
    }
}

// What a field of the package's control file holds.
struct ControlField {
    std::string field;
    std::vector<std::string> holds;
};

TEST_F(InstalledPackage, DependsOnTheLibrariesItLinksAndServesAnyArchitecture)
{
    // libglx0 brings Mesa's GLX and drivers (libglx-mesa0, libgl1-mesa-dri)
    // itself; the programs are tools that any architecture's scripts can run.
    const std::vector<ControlField> fields{
        {.field = "Depends", .holds = {"libc6", "libx11-6", "libglx0", "libopengl0"}},
        {.field = "Multi-Arch", .holds = {"foreign"}},
    };
    for (const auto &[field, holds] : fields) {
        Process value(tools::dpkg_deb, {.args = {"-f", tools::debian_package, field}});
        ASSERT_EQ(value.wait_exit(), exited_with(0)) << value.err();
        for (const auto &expected : holds) {
            EXPECT_NE(value.out().find(expected), std::string::npos) << field << ": " << value.out();
        }
    }
}

TEST_F(InstalledPackage, KeepsTheDebugSymbolsInTheirOwnPackage)
{
    Process contents(tools::dpkg_deb, {.args = {"-c", tools::debian_dbgsym_package}});
    ASSERT_EQ(contents.wait_exit(), exited_with(0)) << contents.err();
    std::istringstream lines(contents.out());
    int debug_files = 0;
    for (std::string line; std::getline(lines, line);) {
        debug_files += line.find("/usr/lib/debug/.build-id/") != std::string::npos && line.size() > 6 &&
                       line.compare(line.size() - 6, 6, ".debug") == 0;
    }
    EXPECT_EQ(debug_files, 2) << contents.out();
}

TEST_F(InstalledPackage, GlwindowStartsDrawsAndQuits)
{
    Program installed = glwindow();
    installed.path = (root / "usr/bin/glwindow").string();
    ASSERT_NO_FATAL_FAILURE(launch(installed));
    point_at(installed.middle());
    input().key(window, "q");
    expect_clean_exit(direct_line);
}

// Each test of debian/tests/control, as autopkgtest runs it on a testbed with
// the package installed: here the unpacked programs come first on PATH, and
// like autopkgtest the test fails on any output to standard error.
TEST_F(InstalledPackage, PassesItsAutopkgtests)
{
    std::vector<std::string> names;
    for (const auto &value : field_values(autopkgtest_control(), "Tests")) {
        auto words = words_of(value);
        names.insert(names.end(), words.begin(), words.end());
    }
    ASSERT_FALSE(names.empty()) << "no Tests field in " << tools::autopkgtest_dir << "/control";
    const char *path = std::getenv("PATH");
    for (const auto &name : names) {
        SCOPED_TRACE(name);
        auto tmp = scratch / ("autopkgtest-" + name);
        std::filesystem::create_directories(tmp);
        Process test((std::filesystem::path(tools::autopkgtest_dir) / name).string(),
                     {.env = {{"PATH", (root / "usr/bin").string() + ":" + (path != nullptr ? path : "/usr/bin:/bin")},
                              {"AUTOPKGTEST_TMP", tmp.string()}}});
        auto status = test.wait_exit(slow_timeout);
        std::string logs;
        for (const auto &entry : std::filesystem::directory_iterator(tmp)) {
            auto extension = entry.path().extension();
            if (extension == ".log" || extension == ".err") {
                logs += "\n--- " + entry.path().filename().string() + ":\n" + read_file(entry.path());
            }
        }
        EXPECT_EQ(status, exited_with(0)) << test.out() << test.err() << logs;
        EXPECT_EQ(test.err(), "") << test.out() << logs;
    }
}

// On a testbed autopkgtest installs the tests' Depends; here the machine
// must have them already, from scripts/packages. Each dependency is a
// package or a choice of packages (a | b), one of which must be installed.
TEST(AutopkgtestDependencies, AreInstalledHere)
{
    for (const auto &value : field_values(autopkgtest_control(), "Depends")) {
        std::istringstream items(value);
        for (std::string item; std::getline(items, item, ',');) {
            bool installed = false;
            std::string names;
            for (const auto &name : words_of(item.substr(0, item.find('(')), '|')) {
                if (name.front() == '@') {  // the package under test, or its build dependencies
                    installed = true;
                    break;
                }
                Process query(tools::dpkg_query, {.args = {"-W", "-f=${Status}", name}});
                installed = installed || (query.wait_exit() == exited_with(0) && query.out() == "install ok installed");
                names += (names.empty() ? "" : " or ") + name;
            }
            EXPECT_TRUE(installed) << "debian/tests/control depends on " << names
                                   << ", which is not installed here: scripts/packages should install it";
        }
    }
}

}  // namespace
