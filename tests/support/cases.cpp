#include "cases.h"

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

}  // namespace harness
