// Case tables that more than one test file runs.
#pragma once

#include "programs.h"

#include <ostream>
#include <string>
#include <vector>

namespace harness {

// Command lines that the programs must ignore, each with a name for test output.
struct CommandLine {
    std::string name{};
    std::vector<std::string> args{};
};
void PrintTo(const CommandLine &command_line, std::ostream *out);
std::vector<CommandLine> ignored_command_lines();

// Programs in test output, by their names in test cases.
void PrintTo(const Program &program, std::ostream *out);
void PrintTo(const Program *program, std::ostream *out);
// Desktops in test output, by their names in test cases.
void PrintTo(const DesktopDescription *desktop, std::ostream *out);

// A program's or a desktop's name as a test case's name spells it:
// "Glwindow", "OpenboxPicom".
std::string case_name(const Program &program);
std::string case_name(const DesktopDescription &desktop);

}  // namespace harness
