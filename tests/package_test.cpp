// The Debian package that cpack builds: what it holds, what it depends on,
// and the glwindow it installs at work on a real X desktop.

#include <gtest/gtest.h>

#include "fixture.h"
#include "tool_paths.h"

#include <filesystem>

using namespace harness;

namespace {

class InstalledPackage : public ProgramTest {
protected:
    void SetUp() override
    {
        for (const auto &entry : std::filesystem::directory_iterator(tools::package_dir)) {
            if (entry.path().extension() == ".deb") {
                package = entry.path().string();
            }
        }
        ASSERT_FALSE(package.empty()) << "no package in " << tools::package_dir;
        root = std::filesystem::temp_directory_path() / ("package-root-" + std::to_string(getpid()));
        Process extract(tools::dpkg_deb, {"-x", package, root.string()});
        ASSERT_EQ(extract.wait_exit(), exited_with(0)) << extract.err();
    }
    void TearDown() override { std::filesystem::remove_all(root); }

    std::string package;
    std::filesystem::path root;
};

TEST_F(InstalledPackage, HoldsBothProgramsAndTheirManualPages)
{
    for (const char *file : {"usr/bin/glwindow", "usr/bin/transparent", "usr/share/man/man1/glwindow.1",
                             "usr/share/man/man1/transparent.1"}) {
        EXPECT_TRUE(std::filesystem::exists(root / file)) << file;
    }
}

TEST_F(InstalledPackage, DependsOnTheLibrariesItLinks)
{
    Process field(tools::dpkg_deb, {"-f", package, "Depends"});
    ASSERT_EQ(field.wait_exit(), exited_with(0)) << field.err();
    for (const char *library : {"libc6", "libx11-6", "libglx0", "libopengl0"}) {
        EXPECT_NE(field.out().find(library), std::string::npos) << field.out();
    }
}

TEST_F(InstalledPackage, GlwindowStartsDrawsAndQuits)
{
    Program installed = glwindow();
    installed.path = (root / "usr/bin/glwindow").string();
    ASSERT_NO_FATAL_FAILURE(launch(installed));
    point_at(400, 300);
    input().key(window, "q");
    expect_clean_exit(direct_line);
}

}  // namespace
