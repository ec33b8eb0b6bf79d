// Faults injected into a program's own process: a library of tests/preload/
// preloaded into it, in front of the real libraries whose calls it answers.
#pragma once

#include "process.h"

#include <string>

namespace harness {

// The environment that preloads the library into a program, ahead of those
// that a sanitizer build preloads into every program (support/sanitizer.cpp).
Environment preloading(const std::string &library);

}  // namespace harness
