// glwindow's helper routines, called directly. The module is compiled into
// this test with its entry function renamed, so that its private routine
// can be reached without changing how it is linked.

#include <gtest/gtest.h>

// The macro has to be in force while main.cpp is read, since the test executable needs the name
// main for its own entry point. It is dropped straight afterwards so that the headers below are
// read unaltered.
#define main glwindow_main
#include "main.cpp"  // NOLINT(bugprone-suspicious-include): the module itself
#undef main

#include <cxxabi.h>
#include <unistd.h>

#include "process.h"
#include "tool_paths.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <typeinfo>
#include <vector>

namespace {

// --- Pixel to GL coordinates ---------------------------------------------------

struct ConversionCase {
    // Selects the routine under test: exactly "x" calls x_thanh_glx, and any other text falls to
    // y_thanh_gly.
    const char *routine = "x";  // "x" or "y"
    int coordinate = 0, size = 0;
    float expected = 0.0f;
};
// GoogleTest finds this by argument-dependent lookup and uses it when it describes a parameter, so
// a failing case reads as the call it made, such as x_thanh_glx(200, 800).
void PrintTo(const ConversionCase &c, std::ostream *out)
{
    *out << c.routine << "_thanh_gl" << c.routine << "(" << c.coordinate << ", " << c.size << ")";
}

class Conversion : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(Conversion, GivesTheSinglePrecisionResult)
{
    const auto &param = GetParam();
    // The conversion to std::string makes this a comparison of characters; two const char pointers
    // would be compared by address.
    float result = std::string(param.routine) == "x" ? x_thanh_glx(param.coordinate, param.size)
                                                     : y_thanh_gly(param.coordinate, param.size);
    // NaN is unequal even to itself, so EXPECT_EQ would fail on a correct NaN result; these cases
    // need a test of their own.
    if (std::isnan(param.expected)) {
        EXPECT_TRUE(std::isnan(result)) << result;
    } else {
        EXPECT_EQ(result, param.expected);  // exact, infinities included
    }
}

constexpr float infinity = INFINITY;
// Inside this namespace the name hides the C library's nan function.
constexpr float nan = NAN;

// The plain cases follow 2 * coordinate / size - 1 for x, and the opposite sign for y: column 200
// of 800 gives 0.5 - 1 = -0.5, and row 150 of 600 gives 1 - 0.5 = 0.5. Coordinates outside the
// window are not clamped, so column 1000 of 800 gives 1.5. A size of zero follows floating-point
// division: an infinity whose sign depends on the coordinate, or NaN for 0 / 0.
INSTANTIATE_TEST_SUITE_P(
    , Conversion,
    ::testing::Values(ConversionCase{.routine = "x", .coordinate = 0, .size = 800, .expected = -1.0f},
                      ConversionCase{.routine = "x", .coordinate = 200, .size = 800, .expected = -0.5f},
                      ConversionCase{.routine = "x", .coordinate = 400, .size = 800, .expected = 0.0f},
                      ConversionCase{.routine = "x", .coordinate = 600, .size = 800, .expected = 0.5f},
                      ConversionCase{.routine = "x", .coordinate = 800, .size = 800, .expected = 1.0f},
                      ConversionCase{.routine = "x", .coordinate = -100, .size = 800, .expected = -1.25f},
                      ConversionCase{.routine = "x", .coordinate = 1000, .size = 800, .expected = 1.5f},
                      ConversionCase{.routine = "x", .coordinate = 5, .size = 0, .expected = infinity},
                      ConversionCase{.routine = "x", .coordinate = -5, .size = 0, .expected = -infinity},
                      ConversionCase{.routine = "x", .coordinate = 0, .size = 0, .expected = nan},
                      ConversionCase{.routine = "y", .coordinate = 0, .size = 600, .expected = 1.0f},
                      ConversionCase{.routine = "y", .coordinate = 150, .size = 600, .expected = 0.5f},
                      ConversionCase{.routine = "y", .coordinate = 300, .size = 600, .expected = 0.0f},
                      ConversionCase{.routine = "y", .coordinate = 450, .size = 600, .expected = -0.5f},
                      ConversionCase{.routine = "y", .coordinate = 600, .size = 600, .expected = -1.0f},
                      ConversionCase{.routine = "y", .coordinate = 5, .size = 0, .expected = -infinity},
                      ConversionCase{.routine = "y", .coordinate = -5, .size = 0, .expected = infinity},
                      ConversionCase{.routine = "y", .coordinate = 0, .size = 0, .expected = nan},
                      // Rounded to single precision after every step (values worked out
                      // apart from this code): columns 1 and 799 are not mirror images.
                      ConversionCase{.routine = "x", .coordinate = 1, .size = 800, .expected = -0x1.feb852p-1f},
                      ConversionCase{.routine = "x", .coordinate = 799, .size = 800, .expected = 0x1.feb85p-1f},
                      ConversionCase{.routine = "y", .coordinate = 1, .size = 600, .expected = 0x1.fe4b18p-1f},
                      ConversionCase{.routine = "y", .coordinate = 599, .size = 600, .expected = -0x1.fe4b18p-1f},
                      // 2^24 + 1 rounds to 2^24 as a float before it is doubled; in double
                      // precision the result would lie above 1.
                      ConversionCase{.routine = "x", .coordinate = (1 << 24) + 1, .size = 1 << 24, .expected = 1.0f},
                      ConversionCase{.routine = "y", .coordinate = (1 << 24) + 1, .size = 1 << 24, .expected = -1.0f}),
    [](const auto &info) {
        // A test name may not hold a minus sign, so it is spelled out: column -100 of 800 becomes
        // x_minus100_800. Names must also be unique within the suite, which is why routine,
        // coordinate and size all go in.
        auto number = [](int n) { return n < 0 ? "minus" + std::to_string(-n) : std::to_string(n); };
        return std::string(info.param.routine) + "_" + number(info.param.coordinate) + "_" + number(info.param.size);
    });

// --- Argument reporter -----------------------------------------------------------

// What a call writes on standard output.
std::string output_of(const std::function<void()> &call)
{
    // Text already waiting in the stdio buffer must go out first, or it would land in the capture
    // file and be taken for the call's output.
    std::fflush(stdout);
    // The temporary file removes itself when closed, and the deleter closes it on return.
    std::unique_ptr<FILE, int (*)(FILE *)> capture(std::tmpfile(), std::fclose);
    // Keeps a second descriptor on the real standard output, the only way back to it once dup2 has
    // replaced the first.
    int saved = dup(STDOUT_FILENO);
    dup2(fileno(capture.get()), STDOUT_FILENO);
    call();
    // Must come before the descriptor is restored: output to a file is normally held in the
    // buffer, and would otherwise reach the real standard output and be missing from the capture.
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    // The redirected descriptor shares its file offset with the capture, which therefore stands at
    // the end of what was written.
    std::rewind(capture.get());
    std::string text;
    // c is an int so that EOF stays distinct from a byte of value 0xFF.
    for (int c; (c = std::fgetc(capture.get())) != EOF;) {
        text.push_back(static_cast<char>(c));
    }
    return text;
}

struct ReportCase {
    // Also used as the test's name, so it must be unique and made of letters and digits.
    std::string name{};
    std::string program = "glwindow";  // entry 0
    std::vector<std::string> args{};   // after the program's name
    std::string expected{};
};
void PrintTo(const ReportCase &c, std::ostream *out)
{
    *out << c.name;
}

class Report : public ::testing::TestWithParam<ReportCase> {};

TEST_P(Report, PrintsTheCountAndEveryColourValue)
{
    // These strings own the characters that argv points into. The vector must be complete before
    // the pointers are taken, because growing it later could move the strings and leave the
    // pointers dangling.
    std::vector<std::string> strings{GetParam().program};
    strings.insert(strings.end(), GetParam().args.begin(), GetParam().args.end());
    std::vector<char *> argv;
    argv.reserve(strings.size() + 1);
    for (auto &s : strings) {
        argv.push_back(s.data());
    }
    // Ends the array with a null pointer, as a real argv does; the count passed below leaves it
    // out.
    argv.push_back(nullptr);
    EXPECT_EQ(output_of([&] { doc_thongtin(static_cast<int>(strings.size()), argv.data()); }), GetParam().expected);
}

// Each "-c" after entry 0 that has an entry following it reports that entry, whatever it is. In
// "-c -c blue" the second "-c" is thus both a value and an option, which gives two lines.
INSTANTIATE_TEST_SUITE_P(
    , Report,
    ::testing::Values(
        ReportCase{.name = "NoArguments", .expected = "argc: 1 \n"},
        ReportCase{.name = "ColourValue", .args = {"-c", "red"}, .expected = "argc: 3 \narg cho color: red \n"},
        ReportCase{.name = "FinalOptionHasNoValue", .args = {"red", "-c"}, .expected = "argc: 3 \n"},
        ReportCase{.name = "ValueThatIsAnOption",
                   .args = {"-c", "-c", "blue"},
                   .expected = "argc: 4 \narg cho color: -c \narg cho color: blue \n"},
        ReportCase{.name = "TwoColours",
                   .args = {"-c", "red", "-c", "green"},
                   .expected = "argc: 5 \narg cho color: red \narg cho color: green \n"},
        ReportCase{.name = "CapitalOption", .args = {"-C", "red"}, .expected = "argc: 3 \n"},
        ReportCase{.name = "LongOption", .args = {"--c", "red"}, .expected = "argc: 3 \n"},
        ReportCase{.name = "WordOption", .args = {"-color", "red"}, .expected = "argc: 3 \n"},
        ReportCase{.name = "ProgramNamedLikeTheOption", .program = "-c", .args = {"red"}, .expected = "argc: 2 \n"}),
    [](const auto &info) { return info.param.name; });

TEST(ReportCount, OfZeroOrBelowPrintsTheCountOnly)
{
    // A writable array, because argv holds char pointers and a string literal is const.
    char name[] = "glwindow";
    char *argv[] = {name, nullptr};
    for (int count : {0, -1, -5}) {
        EXPECT_EQ(output_of([&] { doc_thongtin(count, argv); }), "argc: " + std::to_string(count) + " \n");
    }
}

// --- Extension test --------------------------------------------------------------

struct ExtensionCase {
    std::string name{};
    const char *list = "", *extension = "";
    bool supported = false;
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

// A match may start anywhere and run across a blank: "c d" is found at offset 2 of "abc def". The
// empty name is a substring of every list, even the empty one.
INSTANTIATE_TEST_SUITE_P(
    , Extension,
    ::testing::Values(ExtensionCase{.name = "ListedName", .list = "abc def", .extension = "abc", .supported = true},
                      ExtensionCase{.name = "PartOfALongerName", .list = "abcd", .extension = "abc", .supported = true},
                      ExtensionCase{
                          .name = "RunSpanningTheBlank", .list = "abc def", .extension = "c d", .supported = true},
                      ExtensionCase{.name = "CaseDiffers", .list = "abc def", .extension = "ABC", .supported = false},
                      ExtensionCase{.name = "EmptyName", .list = "abc def", .extension = "", .supported = true},
                      ExtensionCase{.name = "EmptyNameInEmptyList", .list = "", .extension = "", .supported = true},
                      ExtensionCase{.name = "EmptyList", .list = "", .extension = "abc", .supported = false}),
    [](const auto &info) { return info.param.name; });

// --- Linkage ---------------------------------------------------------------------

// The program's symbol table: demangled name to nm's symbol type letter.
std::map<std::string, char> symbols_of(const std::string &binary)
{
    std::map<std::string, char> symbols;
    // With -C the keys carry parameter types, as in "x_thanh_glx(int, int)"; --defined-only leaves
    // out symbols the program merely imports.
    harness::Process nm(tools::nm, {.args = {"-C", "--defined-only", binary}});
    EXPECT_EQ(nm.wait_exit(), harness::exited_with(0)) << nm.err();
    std::istringstream lines(nm.out());
    for (std::string text; std::getline(lines, text);) {
        // "<address> <type> <name>"
        auto first = text.find(' '), second = text.find(' ', first + 1);
        // Only the first two blanks separate fields, since a demangled name can hold blanks
        // itself. Lines without both are skipped.
        if (first != std::string::npos && second != std::string::npos) {
            // Where two symbols demangle to the same name, the later line replaces the earlier.
            symbols[text.substr(second + 1)] = text[first + 1];
        }
    }
    return symbols;
}

// A type's name as nm -C spells it.
std::string demangled(const char *mangled)
{
    int status = 0;
    // __cxa_demangle returns a buffer from malloc, hence std::free as the deleter.
    std::unique_ptr<char, void (*)(void *)> name(abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
    return status == 0 ? std::string(name.get()) : std::string(mangled);
}

TEST(Linkage, ThreeHelpersAreExternalAndTheExtensionTestIsPrivate)
{
    auto symbols = symbols_of(tools::glwindow);
    // nm prints a capital T for an external symbol in the code section and a small t for a local
    // one. A name absent from the map yields a zero character, so the check fails instead of
    // throwing.
    EXPECT_EQ(symbols["doc_thongtin(int, char**)"], 'T');
    EXPECT_EQ(symbols["x_thanh_glx(int, int)"], 'T');
    EXPECT_EQ(symbols["y_thanh_gly(int, int)"], 'T');
    // Its count is a signed 64-bit integer: long on LP64, long long on i386.
    EXPECT_EQ(symbols["xuly_hoatdong(bool*, " + demangled(typeid(std::int64_t).name()) + "*)"], 'T');
    // Kept in the program, as a local symbol.
    EXPECT_EQ(symbols["isExtensionSupported(char const*, char const*)"], 't');
}

}  // namespace
