// The screen's facts, below every kind of server, the square and the
// desktop: the size of every screen, sizes and boxes of pixels on it, who
// sizes a window, and the colour beneath the programs' windows.
#pragma once

#include <cstdint>
#include <string>

namespace harness {

struct Size {
    unsigned width = 0, height = 0;
    bool operator==(const Size &other) const = default;
};
std::string to_string(Size size);  // "800 x 600"

// The size of every desktop's screen, a common monitor's: each kind of
// server is started with it (xorgxrdp's, which would start at 1024 x 768,
// as xrdp-sesman starts it for a client of this size), and the running
// desktop checks it as it starts (desktop.cpp).
inline constexpr Size screen_size{.width = 1280, .height = 1024};
// That size as the servers' options write it: "1280x1024".
std::string screen_geometry();

// A rectangle of a window's pixels in X's coordinates, edges included.
struct Box {
    int left = 0, top = 0, right = 0, bottom = 0;
    bool contains(int x, int y) const { return x >= left && x <= right && y >= top && y <= bottom; }
};

// Who sets the size of a program's window: the program alone, or a window
// manager that gives windows sizes of its own (tiling).
enum class Sizing { by_program, by_window_manager };

// The colour of the opaque window beneath the programs' in screenshots, and
// of the desktops' own backgrounds where they draw them.
constexpr std::uint32_t backdrop_colour = 0x3366cc;

}  // namespace harness
