// Where glwindow's red square lies in its window: the middle half, in each
// direction, of the GL viewport that the program first bound.
#pragma once

#include "screen.h"

#include <string>
#include <vector>

namespace harness {

// The pixels that the square covers: the middle half, in each direction, of
// the GL viewport, whose lower-left corner GL puts at the lower-left corner
// of a drawable `drawable_height` high.
Box square_in(Size viewport, unsigned drawable_height);

// Where the square may lie in its window, each place with what it means.
// The viewport is the window's size when GL first binds the context (right
// after the map request). Where the window manager sizes windows itself, its
// new size may come before that binding or after it: then the square is that
// of the size it gives, or that of the size the program asked for, which the
// drawing keeps. Its place then depends on GL's drawable: where it follows
// the window (on Xwayland), the viewport keeps its place at the window's
// lower-left corner; where it keeps the size of the first binding (Mesa on
// Xvfb), the drawable and the viewport lie at the window's upper-left corner.
struct SquarePlace {
    std::string viewport{};  // "the window's 1278 x 1022"
    Box box{};
};
std::vector<SquarePlace> square_places(Size asked, Size window, Sizing sizing);

}  // namespace harness
