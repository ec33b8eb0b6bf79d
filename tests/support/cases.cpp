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
        {"ColourOption", {"-c", "red"}},
        {"RepeatedOptions", {"-c", "-c", "blue", "-c"}},
        {"UsualXOptions", {"--help", "-display", ":99", "-geometry", "1x1", "q"}},
        {"Junk", {"", "\xff\xfe junk", std::string(4096, 'x')}},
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

std::string case_name(const Program &program)
{
    std::string name = program.name;
    name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
    return name;
}

}  // namespace harness
