/*
 * Compares the machine field of a forked child's executable with that of this program's own, and
 * takes a difference as emulation. The probe runs at the first call of emulator(), which keeps the
 * answer for the process.
 */
#include "emulation.h"

#include <elf.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>

namespace harness {

unsigned elf_machine(const std::string &path)
{
    std::ifstream file(path, std::ios::binary);
    std::array<unsigned char, EI_NIDENT + 4> header{};
    if (!file.read(reinterpret_cast<char *>(header.data()), header.size())) {
        return 0;
    }
    unsigned low = header[EI_NIDENT + 2], high = header[EI_NIDENT + 3];
    // The field is in the file's own byte order: little-endian bytes 3E 00 give low 0x3E and high
    // 0, so 62.
    return header[EI_DATA] == ELFDATA2MSB ? (low << 8U) | high : (high << 8U) | low;
}

namespace {

std::optional<std::string> find_emulator()
{
    // qemu answers for /proc/self itself, with the emulated program; a
    // child's entry is the kernel's.
    pid_t child = fork();
    // The child only waits, so that its /proc entry lasts while the parent reads it.
    if (child == 0) {
        pause();
        _exit(0);
    }
    const std::string exe = "/proc/" + std::to_string(child) + "/exe";
    unsigned machine = 0;
    std::string path;
    for (int tries = 0; tries < 100 && (machine == 0 || path.empty()); ++tries) {
        machine = elf_machine(exe);
        std::error_code error;
        path = std::filesystem::read_symlink(exe, error).string();
    }
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    // A machine still unread after the tries counts as native.
    if (machine == 0 || machine == elf_machine("/proc/self/exe")) {
        return std::nullopt;
    }
    return path;
}

}  // namespace

const std::optional<std::string> &emulator()
{
    static const std::optional<std::string> found = find_emulator();
    return found;
}

}  // namespace harness
