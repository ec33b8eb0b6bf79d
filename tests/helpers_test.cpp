// glwindow's helper routines, called directly. The module is compiled into
// this test with its entry function renamed, so that its private routine
// can be reached without changing how it is linked.

#include <gtest/gtest.h>

#define main glwindow_main
#include "main.cpp"  // NOLINT(bugprone-suspicious-include): the module itself
#undef main

#include <unistd.h>

#include "tool_paths.h"

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

// --- Pixel to GL coordinates ---------------------------------------------------

struct ConversionCase {
    const char *routine;  // "x" or "y"
    int coordinate, size;
    float expected;
};
void PrintTo(const ConversionCase &c, std::ostream *out)
{
    *out << c.routine << "_thanh_gl" << c.routine << "(" << c.coordinate << ", " << c.size << ")";
}

class Conversion : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(Conversion, GivesTheSinglePrecisionResult)
{
    const auto &param = GetParam();
    float result = std::string(param.routine) == "x" ? x_thanh_glx(param.coordinate, param.size)
                                                     : y_thanh_gly(param.coordinate, param.size);
    if (std::isnan(param.expected)) {
        EXPECT_TRUE(std::isnan(result)) << result;
    } else {
        EXPECT_EQ(result, param.expected);  // exact, infinities included
    }
}

constexpr float infinity = INFINITY;
constexpr float nan = NAN;

INSTANTIATE_TEST_SUITE_P(
    , Conversion,
    ::testing::Values(
        ConversionCase{"x", 0, 800, -1.0f}, ConversionCase{"x", 200, 800, -0.5f}, ConversionCase{"x", 400, 800, 0.0f},
        ConversionCase{"x", 600, 800, 0.5f}, ConversionCase{"x", 800, 800, 1.0f},
        ConversionCase{"x", -100, 800, -1.25f}, ConversionCase{"x", 1000, 800, 1.5f},
        ConversionCase{"x", 5, 0, infinity}, ConversionCase{"x", -5, 0, -infinity}, ConversionCase{"x", 0, 0, nan},
        ConversionCase{"y", 0, 600, 1.0f}, ConversionCase{"y", 150, 600, 0.5f}, ConversionCase{"y", 300, 600, 0.0f},
        ConversionCase{"y", 450, 600, -0.5f}, ConversionCase{"y", 600, 600, -1.0f},
        ConversionCase{"y", 5, 0, -infinity}, ConversionCase{"y", -5, 0, infinity}, ConversionCase{"y", 0, 0, nan},
        // Rounded to single precision after every step (values worked out
        // apart from this code): columns 1 and 799 are not mirror images.
        ConversionCase{"x", 1, 800, -0x1.feb852p-1f}, ConversionCase{"x", 799, 800, 0x1.feb85p-1f},
        ConversionCase{"y", 1, 600, 0x1.fe4b18p-1f}, ConversionCase{"y", 599, 600, -0x1.fe4b18p-1f},
        // 2^24 + 1 rounds to 2^24 as a float before it is doubled; in double
        // precision the result would lie above 1.
        ConversionCase{"x", (1 << 24) + 1, 1 << 24, 1.0f}, ConversionCase{"y", (1 << 24) + 1, 1 << 24, -1.0f}),
    [](const auto &info) {
        auto number = [](int n) { return n < 0 ? "minus" + std::to_string(-n) : std::to_string(n); };
        return std::string(info.param.routine) + "_" + number(info.param.coordinate) + "_" + number(info.param.size);
    });

// --- Argument reporter -----------------------------------------------------------

// What a call writes on standard output.
std::string output_of(const std::function<void()> &call)
{
    std::fflush(stdout);
    std::unique_ptr<FILE, int (*)(FILE *)> capture(std::tmpfile(), std::fclose);
    int saved = dup(STDOUT_FILENO);
    dup2(fileno(capture.get()), STDOUT_FILENO);
    call();
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    std::rewind(capture.get());
    std::string text;
    for (int c; (c = std::fgetc(capture.get())) != EOF;) {
        text.push_back(static_cast<char>(c));
    }
    return text;
}

struct ReportCase {
    std::string name;
    std::vector<std::string> args;  // after the program's name
    std::string expected;
};
void PrintTo(const ReportCase &c, std::ostream *out)
{
    *out << c.name;
}

class Report : public ::testing::TestWithParam<ReportCase> {};

TEST_P(Report, PrintsTheCountAndEveryColourValue)
{
    std::vector<std::string> strings{"glwindow"};
    strings.insert(strings.end(), GetParam().args.begin(), GetParam().args.end());
    std::vector<char *> argv;
    argv.reserve(strings.size() + 1);
    for (auto &s : strings) {
        argv.push_back(s.data());
    }
    argv.push_back(nullptr);
    EXPECT_EQ(output_of([&] { doc_thongtin(static_cast<int>(strings.size()), argv.data()); }), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(, Report,
                         ::testing::Values(ReportCase{"NoArguments", {}, "argc: 1 \n"},
                                           ReportCase{"ColourValue", {"-c", "red"}, "argc: 3 \narg cho color: red \n"},
                                           ReportCase{"FinalOptionHasNoValue", {"red", "-c"}, "argc: 3 \n"},
                                           ReportCase{"ValueThatIsAnOption",
                                                      {"-c", "-c", "blue"},
                                                      "argc: 4 \narg cho color: -c \narg cho color: blue \n"},
                                           ReportCase{"TwoColours",
                                                      {"-c", "red", "-c", "green"},
                                                      "argc: 5 \narg cho color: red \narg cho color: green \n"},
                                           ReportCase{"CapitalOption", {"-C", "red"}, "argc: 3 \n"},
                                           ReportCase{"LongOption", {"--c", "red"}, "argc: 3 \n"},
                                           ReportCase{"WordOption", {"-color", "red"}, "argc: 3 \n"}),
                         [](const auto &info) { return info.param.name; });

TEST(ReportCount, OfZeroOrBelowPrintsTheCountOnly)
{
    char name[] = "glwindow";
    char *argv[] = {name, nullptr};
    for (int count : {0, -1, -5}) {
        EXPECT_EQ(output_of([&] { doc_thongtin(count, argv); }), "argc: " + std::to_string(count) + " \n");
    }
}

// --- Extension test --------------------------------------------------------------

struct ExtensionCase {
    std::string name;
    const char *list, *extension;
    bool supported;
};
void PrintTo(const ExtensionCase &c, std::ostream *out)
{
    *out << c.name;
}

class Extension : public ::testing::TestWithParam<ExtensionCase> {};

TEST_P(Extension, IsAPlainSubstringTest)
{
    EXPECT_EQ(isExtensionSupported(GetParam().list, GetParam().extension), GetParam().supported);
}

INSTANTIATE_TEST_SUITE_P(, Extension,
                         ::testing::Values(ExtensionCase{"ListedName", "abc def", "abc", true},
                                           ExtensionCase{"PartOfALongerName", "abcd", "abc", true},
                                           ExtensionCase{"RunSpanningTheBlank", "abc def", "c d", true},
                                           ExtensionCase{"CaseDiffers", "abc def", "ABC", false},
                                           ExtensionCase{"EmptyName", "abc def", "", true},
                                           ExtensionCase{"EmptyNameInEmptyList", "", "", true},
                                           ExtensionCase{"EmptyList", "", "abc", false}),
                         [](const auto &info) { return info.param.name; });

// --- Linkage ---------------------------------------------------------------------

// The program's symbol table: demangled name to nm's symbol type letter.
std::map<std::string, char> symbols_of(const std::string &binary)
{
    std::map<std::string, char> symbols;
    std::string command = std::string(tools::nm) + " -C --defined-only " + binary;
    std::unique_ptr<FILE, int (*)(FILE *)> pipe(popen(command.c_str(), "r"), pclose);
    char line[4096];
    while (pipe && std::fgets(line, sizeof line, pipe.get()) != nullptr) {
        std::string text = line;
        text.pop_back();
        // "<address> <type> <name>"
        auto first = text.find(' '), second = text.find(' ', first + 1);
        if (first != std::string::npos && second != std::string::npos) {
            symbols[text.substr(second + 1)] = text[first + 1];
        }
    }
    return symbols;
}

TEST(Linkage, ThreeHelpersAreExternalAndTheExtensionTestIsPrivate)
{
    auto symbols = symbols_of(tools::glwindow);
    EXPECT_EQ(symbols["doc_thongtin(int, char**)"], 'T');
    EXPECT_EQ(symbols["x_thanh_glx(int, int)"], 'T');
    EXPECT_EQ(symbols["y_thanh_gly(int, int)"], 'T');
    EXPECT_EQ(symbols["xuly_hoatdong(bool*, long*)"], 'T');
    // Kept in the program, as a local symbol.
    EXPECT_EQ(symbols["isExtensionSupported(char const*, char const*)"], 't');
}

}  // namespace
