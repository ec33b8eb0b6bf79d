// Images of the screen: their pixels, PNG files in and out, and colours
// compared as a compositor may shift them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace harness {

// A point on a window or on the screen.
struct Point {
    int x = 0, y = 0;
    bool operator==(const Point &other) const = default;
};

// An image of the screen, as RGB values.
struct Image {
    int width = 0, height = 0;
    std::vector<std::uint32_t> rgb{};
    std::uint32_t at(int x, int y) const { return rgb[static_cast<size_t>(y) * width + x]; }
    std::uint32_t at(Point point) const { return at(point.x, point.y); }
};

// A PNG file as an image, and an image as a PNG file (through ImageMagick).
// Where a file system is full, each throws "no space left on FOLDER: could
// not write PATH", naming the file that could not be written.
Image read_png(const std::string &path);
void write_png(const Image &image, const std::string &path);

// How many of a channel's 256 levels a compositor may shift a colour by
// (picom shows 0x3366cc as 0x3366cd), and a 16-bit screen's 5 or 6 bits
// round one (0x3366cc reads back 0x3165ce): colours within it are alike.
constexpr int colour_tolerance = 3;

// Whether two colours are alike, each channel within colour_tolerance.
bool colours_near(std::uint32_t actual, std::uint32_t expected);

}  // namespace harness
