/*
 * Writes sizes as text, spaced for messages and unspaced for the servers' options.
 */
#include "screen.h"

namespace harness {

std::string to_string(Size size)
{
    return std::to_string(size.width) + " x " + std::to_string(size.height);
}

std::string screen_geometry()
{
    return std::to_string(screen_size.width) + "x" + std::to_string(screen_size.height);
}

}  // namespace harness
