#include "square.h"

namespace harness {

Box square_in(Size viewport, unsigned drawable_height)
{
    // The square spans the middle half of the viewport: from w/4 to 3w/4
    // across, h/4 to 3h/4 up, in window coordinates counted from the lower
    // left. GL's rasterization covers a pixel whose centre (i + 1/2) lies
    // inside, one on the left or bottom edge included and one on the right or
    // top edge not: w/4 <= i + 1/2 < 3w/4, so i runs from ceil(w/4 - 1/2) =
    // (w + 1) / 4 to ceil(3w/4 - 1/2) - 1 = (3w + 1) / 4 - 1, in integer
    // division; the same up. X counts rows from the top of the drawable.
    // These are w/4 .. 3w/4 - 1 only where w is a multiple of 4.
    const int w = static_cast<int>(viewport.width), h = static_cast<int>(viewport.height);
    const int drawable = static_cast<int>(drawable_height);
    const int first_column = (w + 1) / 4, last_column = (3 * w + 1) / 4 - 1;
    const int first_row_up = (h + 1) / 4, last_row_up = (3 * h + 1) / 4 - 1;
    return {.left = first_column,
            .top = drawable - 1 - last_row_up,
            .right = last_column,
            .bottom = drawable - 1 - first_row_up};
}

std::vector<SquarePlace> square_places(Size asked, Size window, Sizing sizing)
{
    std::vector<SquarePlace> places{{.viewport = "the window's " + to_string(window) + " at the first binding",
                                     .box = square_in(window, window.height)}};
    if (sizing == Sizing::by_window_manager && window != asked) {
        const std::string before_resize =
            "the " + to_string(asked) + " asked for, before the window manager's resize to " + to_string(window);
        places.push_back(
            {.viewport = before_resize + ", with GL's drawable resized", .box = square_in(asked, window.height)});
        places.push_back({.viewport = before_resize + ", with GL's drawable of the size asked for",
                          .box = square_in(asked, asked.height)});
    }
    return places;
}

}  // namespace harness
