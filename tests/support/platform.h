// What the platform under the tests can serve at all, found by running a
// known-good client of its own, so that a test can say where the fault lies.
#pragma once

#include <optional>
#include <string>

namespace harness {

// Whether this platform serves indirect GLX: Mesa's glxinfo, a known-good
// GLX client, runs with LIBGL_ALWAYS_INDIRECT=1 against a new Xvfb with
// +iglx. nullopt when it gets its indirect context and ends cleanly with the
// server still running; when the server goes down under it instead, what
// was seen, for a skip reason. Any other outcome throws.
std::optional<std::string> indirect_glx_fault();

}  // namespace harness
