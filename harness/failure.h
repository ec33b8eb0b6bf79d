// How the harness gives up on what it cannot do: an exception that says what
// failed, which a test reports as its failure.
#pragma once

#include <stdexcept>
#include <string>

namespace harness {

// What the harness throws: what failed. A failure of a kind that a caller
// handles (StuckInAFork, gnome.h) derives from it.
struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Throws a Failure.
[[noreturn]] void fail(const std::string &what);
// A system call that failed, with the reason that errno gives.
[[noreturn]] void fail_system(const std::string &call);

}  // namespace harness
