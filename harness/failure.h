// How the harness gives up on what it cannot do: an exception that says what
// failed, which a test reports as its failure.
#pragma once

#include <string>

namespace harness {

[[noreturn]] void fail(const std::string &what);
// A system call that failed, with the reason that errno gives.
[[noreturn]] void fail_system(const std::string &call);

}  // namespace harness
