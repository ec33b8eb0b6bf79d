// How the harness gives up on what it cannot do: an exception that says what
// failed, which a test reports as its failure.
#pragma once

#include <stdexcept>
#include <string>

namespace harness {

// What the harness throws: what failed. A failure of a kind that a caller
// handles (StuckAtStart) derives from it.
struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// What a start of a server or companion throws where the program it started
// deadlocked as it started (GNOME Shell 43's fork, gnome.h), so that the
// running desktop starts it once more (desktop.cpp).
struct StuckAtStart : Failure {
    using Failure::Failure;
};

// Throws a Failure.
[[noreturn]] void fail(const std::string &what);
// A system call that failed, with the reason that errno gives.
[[noreturn]] void fail_system(const std::string &call);

}  // namespace harness
