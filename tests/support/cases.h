// Case tables that more than one test file runs.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace harness {

// Command lines that the programs must ignore, each with a name for test output.
struct CommandLine {
    std::string name;
    std::vector<std::string> args;
};
void PrintTo(const CommandLine &command_line, std::ostream *out);
std::vector<CommandLine> ignored_command_lines();

}  // namespace harness
