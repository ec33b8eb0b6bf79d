/*
 * Supplies shared test input and the names under which programs, desktops and command lines appear
 * in test output. Both case_name overloads run through camel_case, and the program and desktop
 * printers call case_name, so a case's name and its printed parameter agree.
 */
#include "cases.h"

#include <cctype>

namespace harness {

void PrintTo(const CommandLine &command_line, std::ostream *out)
{
    *out << command_line.name;
}

std::vector<CommandLine> ignored_command_lines()
{
    return {
        {.name = "ColourOption", .args = {"-c", "red"}},
        {.name = "RepeatedOptions", .args = {"-c", "-c", "blue", "-c"}},
        {.name = "UsualXOptions", .args = {"--help", "-display", ":99", "-geometry", "1x1", "q"}},
        {.name = "Junk", .args = {"", "\xff\xfe junk", std::string(4096, 'x')}},
    };
}

void PrintTo(const Program &program, std::ostream *out)
{
    *out << case_name(program);
}

void PrintTo(const Program *program, std::ostream *out)
{
    *out << case_name(*program);
}

void PrintTo(const DesktopDescription *desktop, std::ostream *out)
{
    *out << case_name(*desktop);
}

namespace {

// "openbox-picom" as "OpenboxPicom".
std::string camel_case(const std::string &name)
{
    std::string spelt;
    bool word_starts = true;
    for (char c : name) {
        // GoogleTest accepts only letters and digits in a parameterized test's name, so the hyphen
        // is dropped and only capitalizes what follows.
        if (c == '-') {
            word_starts = true;
            continue;
        }
        // The cast matters because std::toupper is undefined for a negative char.
        spelt += word_starts ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
        word_starts = false;
    }
    return spelt;
}

}  // namespace

std::string case_name(const Program &program)
{
    return camel_case(program.name);
}

std::string case_name(const DesktopDescription &desktop)
{
    return camel_case(desktop.name);
}

}  // namespace harness
