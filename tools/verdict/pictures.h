// What the verdict makes of the pixels it has read back, apart from how it
// reads them: glwindow's square where nothing hides it, how the screen's
// picture of a window compares with the window's own, and what
// transparent's body shows of the window that the tool put beneath it.
#pragma once

#include "image.h"
#include "programs.h"

#include <X11/Xlib.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace verdict {

// Pixels of a window, row by row, with those that the screen does not show
// of it (another window hides them, or they lie off the screen) marked.
struct Seen {
    harness::WindowPixels pixels{};
    std::vector<bool> hidden{};  // none: nothing hidden
    bool is_hidden(std::size_t at) const { return !hidden.empty() && hidden[at]; }
    std::size_t shown() const;  // how many pixels are not hidden
};

// glwindow's square as the program drew it, judged on the pixels that are
// not hidden: the place where they are exactly red on the square and black
// around it, and how many of the square's shown pixels are red, of how many.
struct SquareSeen {
    std::optional<harness::SquarePlace> exact{};
    std::size_t red = 0, of = 0;
    bool black = false;  // every shown pixel black
    std::string seen{};  // what the window shows, where it is not exact
};
SquareSeen judge_square(const Seen &window, harness::Sizing sizing);

// How the screen's picture of a window's shown pixels compares with the
// window's own: alike, pixel for pixel (within the colour tolerance); or
// every pixel the window's colour mixed in the same proportion with the same
// colour beneath, as a compositor shows a dimmed or translucent window; or
// neither.
struct OnScreen {
    std::size_t alike = 0;         // of window.shown()
    std::optional<int> percent{};  // the proportion, where it is one
};
OnScreen compare_screen(const Seen &window, const std::vector<std::uint32_t> &screen);

// The darkest shade of a colour that counts as that colour: a compositing
// manager's dimming (picom's --inactive-dim 0.3 leaves 70 %) or opacity
// leaves more of it; below it, within the colour tolerance, a dark pixel
// would pass for a shade of any colour.
constexpr int darkest_shade = 20;

// Where `colour` is `of` darkened, channel by channel in one proportion
// (within the colour tolerance) of at least darkest_shade, that proportion
// in per cent (100: alike).
std::optional<int> shade_of(std::uint32_t colour, std::uint32_t of);

// A window stacked above the program's that shows on the screen: the box
// it covers on the root, and its name.
struct WindowAbove {
    Window window = None;
    harness::Box box{};
    std::string name{};  // "\"xterm\"", or "a window 0x200003" where it has none
};

// Which pixels of an area on the root the screen does not show of the
// window (`whole`: its whole area): those that lie off the screen, and those
// that windows above it hide, with what hides how many of the area's in
// words ("\"xterm\" hides 57000 of the 480000 pixels judged"); no pixels
// marked and empty words where none.
struct Hiding {
    std::vector<bool> hidden{};
    std::string said{};
};
Hiding hiding_of(const harness::Box &area, const harness::Box &whole, harness::Size screen,
                 const std::vector<WindowAbove> &above);

// How many pixels of transparent's body the verdict leaves out from each
// edge, so that a frame's rounded corners and shadows (Breeze's, under KWin)
// are not judged: the body is judged within its window by this much.
constexpr int inset = 8;
harness::Box body_of(const harness::Box &window);

// Whether the screen's `seen` shows a window of `colour` that was mapped
// over `under`: as it is, darkened (dimmed), or mixed with `under` (shown
// translucent), to at least darkest_shade of it.
bool shows_colour(std::uint32_t seen, std::uint32_t colour, std::uint32_t under);

// What transparent's body shows on the screen (its shown pixels) of a
// window of `beneath` that the tool put beneath it, as the screen shows that
// window beside the body (`beside`).
struct BodySeen {
    std::size_t beneath = 0;  // pixels alike to `beside`
    std::size_t black = 0;
    std::size_t of = 0;                    // shown pixels
    std::optional<std::uint32_t> other{};  // a colour that is neither
    // Where every shown pixel is `beside` darkened in one proportion, and
    // not alike: the proportion in per cent.
    std::optional<int> percent{};
};
BodySeen judge_body(const Seen &body, std::uint32_t beside);

}  // namespace verdict
