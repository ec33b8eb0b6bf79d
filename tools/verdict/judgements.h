// What the verdict judges of each program's window, with the harness's
// code, as the tests judge it on a private desktop: one line that names the
// row of docs/troubleshooting.md about it, and the picture of what was judged.
#pragma once

#include "connection.h"
#include "display_facts.h"
#include "image.h"

#include <optional>
#include <string>

namespace verdict {

struct Judgement {
    std::string line{};  // "glwindow: GL draws: ...", of a row of verdicts.h
    // What was read back and judged; none where nothing could be read.
    std::optional<harness::Image> picture{};
};

// glwindow's square, read back from its window once, and GL as a context of
// the tool's own saw it (query_gl, which the tool asks while the program starts).
Judgement judge_glwindow(const harness::Connection &x, Window window, const GlSeen &gl);
// Whether a compositing manager owns the screen's selection, and whether
// transparent's body shows an opaque window of backdrop_colour that the tool
// puts beneath it for a moment, read back from the screen once.
Judgement judge_transparent(const harness::Connection &x, Window window);

}  // namespace verdict
