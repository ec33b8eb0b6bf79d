// Whether the programs run under an emulator: a fact of the machine, below
// every wait, whose deadlines it stretches (wait.h).
#pragma once

#include <optional>
#include <string>

namespace harness {

// The ELF machine (e_machine) of an executable, or 0 when it cannot be read.
// Of /proc/PID/exe, the kernel's view: for a process that qemu's user-mode
// emulation runs, the emulator's machine (qemu answers for /proc/self
// itself, with the emulated program).
unsigned elf_machine(const std::string &path);

// The emulator that runs this program's processes, when one does: under qemu's
// user-mode emulation of another architecture the kernel runs qemu, whose
// process a child of this one is to the kernel. Found by forking a child and
// comparing the machine of its executable, as the kernel shows it, with this
// program's own, once. nullopt where the processes run natively.
const std::optional<std::string> &emulator();

}  // namespace harness
