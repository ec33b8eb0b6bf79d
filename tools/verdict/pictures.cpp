/*
 * Judges pixels that were already read back, with no calls to the display. Hidden pixels are left
 * out of each count and comparison, so a window partly covered or partly off the screen is judged
 * on what remains. hiding_of builds the marks, row by row from the area's top left, and a Seen
 * carries them beside its pixels to judge_square, compare_screen and judge_body. The colour tests
 * share one model, a window colour mixed in a proportion k with what lies beneath: k is taken from
 * the channel with the widest range, then checked against all three channels. The functions keep
 * no state between calls.
 */
#include "pictures.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>

using namespace harness;

namespace verdict {

// An empty `hidden` counts no marks, so the whole picture is shown.
std::size_t Seen::shown() const
{
    return pixels.rgb.size() - static_cast<std::size_t>(std::count(hidden.begin(), hidden.end(), true));
}

namespace {

int level(std::uint32_t colour, int shift)
{
    return static_cast<int>((colour >> shift) & 0xff);
}

// Red, green and blue of a 0xRRGGBB pixel. Where channels tie, std::max_element keeps the first of
// them.
constexpr int channel_shifts[] = {16, 8, 0};

// Whether the shown pixels are exactly red on the box and black around it.
bool exactly_at(const Seen &window, const Box &box)
{
    const auto &pixels = window.pixels;
    for (unsigned y = 0; y < pixels.size.height; ++y) {
        for (unsigned x = 0; x < pixels.size.width; ++x) {
            const std::size_t at = static_cast<std::size_t>(y) * pixels.size.width + x;
            // No tolerance here: one shown pixel that differs by a single level rules the place
            // out.
            if (!window.is_hidden(at) &&
                pixels.rgb[at] != (box.contains(static_cast<int>(x), static_cast<int>(y)) ? red : 0u)) {
                return false;
            }
        }
    }
    return true;
}

}  // namespace

SquareSeen judge_square(const Seen &window, Sizing sizing)
{
    const auto &pixels = window.pixels;
    const auto places = square_places(glwindow().size, pixels.size, sizing);
    SquareSeen seen;
    // The first place that fits wins. Hidden pixels can leave more than one place fitting, so the
    // order of square_places decides between them.
    const auto exact =
        std::find_if(places.begin(), places.end(), [&](const SquarePlace &p) { return exactly_at(window, p.box); });
    if (exact != places.end()) {
        seen.exact = *exact;
    }
    // Without an exact place, the red pixels are still counted, against the first place;
    // square_places must therefore return at least one.
    const Box &box = (exact != places.end() ? *exact : places.front()).box;
    seen.black = true;
    for (unsigned y = 0; y < pixels.size.height; ++y) {
        for (unsigned x = 0; x < pixels.size.width; ++x) {
            const std::size_t at = static_cast<std::size_t>(y) * pixels.size.width + x;
            if (window.is_hidden(at)) {
                continue;
            }
            seen.black = seen.black && pixels.rgb[at] == 0;
            if (box.contains(static_cast<int>(x), static_cast<int>(y))) {
                ++seen.of;
                seen.red += pixels.rgb[at] == red ? 1 : 0;
            }
        }
    }
    if (!seen.exact) {
        // The harness's account of the window, where all of it is shown.
        seen.seen = window.hidden.empty() ? square_shown(pixels, glwindow(), sizing).seen()
                                          : "the pixels that nothing hides are not the square of any place";
    }
    return seen;
}

// `screen` must hold a pixel for each of the window's, in the same order, as both are read with
// one index.
OnScreen compare_screen(const Seen &window, const std::vector<std::uint32_t> &screen)
{
    const auto &rgb = window.pixels.rgb;
    OnScreen compared;
    // Two shown pixels of the window that differ most, for the proportion.
    std::size_t first = rgb.size(), second = rgb.size();
    for (std::size_t at = 0; at < rgb.size(); ++at) {
        if (window.is_hidden(at)) {
            continue;
        }
        compared.alike += colours_near(screen[at], rgb[at]) ? 1 : 0;
        // rgb.size() stands for "not found". `first` becomes the first shown pixel, `second` the
        // first later one of another colour.
        if (first == rgb.size()) {
            first = at;
        } else if (second == rgb.size() && rgb[at] != rgb[first]) {
            second = at;
        }
    }
    // A window of a single colour gives one equation for two unknowns, k and the colour beneath,
    // so no proportion can be told.
    if (compared.alike == window.shown() || second == rgb.size()) {
        return compared;
    }
    // screen = k × window + (1 − k) × beneath, with one colour beneath: k
    // from the channel in which the two pixels differ most.
    const int channel = *std::max_element(std::begin(channel_shifts), std::end(channel_shifts), [&](int a, int b) {
        return std::abs(level(rgb[first], a) - level(rgb[second], a)) <
               std::abs(level(rgb[first], b) - level(rgb[second], b));
    });
    // Subtracting the two pixels cancels the colour beneath. Window levels 255 and 0 shown as 209
    // and 30 give k = 179 / 255, about 0.70.
    const double k = static_cast<double>(level(screen[first], channel) - level(screen[second], channel)) /
                     (level(rgb[first], channel) - level(rgb[second], channel));
    // Written as a negation so that a NaN is turned away too. A k of 1 would make the division by
    // 1 - k below one by zero.
    if (!(k > 0.0 && k < 1.0)) {
        return compared;
    }
    double beneath[3];
    for (int c = 0; c < 3; ++c) {
        // Solved from the second pixel alone: level 0 shown as 30 with k = 0.70 means 30 / 0.30 =
        // 100 beneath.
        beneath[c] = (level(screen[second], channel_shifts[c]) - k * level(rgb[second], channel_shifts[c])) / (1 - k);
    }
    // Two pixels fix k and the colour beneath; each shown pixel must then fit them, and one misfit
    // leaves `percent` empty.
    for (std::size_t at = 0; at < rgb.size(); ++at) {
        for (int c = 0; c < 3 && !window.is_hidden(at); ++c) {
            const double expected = k * level(rgb[at], channel_shifts[c]) + (1 - k) * beneath[c];
            if (std::abs(level(screen[at], channel_shifts[c]) - expected) > colour_tolerance) {
                return compared;
            }
        }
    }
    compared.percent = static_cast<int>(std::lround(k * 100));
    return compared;
}

std::optional<int> shade_of(std::uint32_t colour, std::uint32_t of)
{
    // The brightest channel gives the finest proportion, as one level of rounding weighs least
    // there. For `of` (100, 150, 200) and `colour` (70, 105, 140), k = 140 / 200, and 70 and 105
    // fit it: 70 per cent.
    const int brightest = *std::max_element(std::begin(channel_shifts), std::end(channel_shifts),
                                            [&](int a, int b) { return level(of, a) < level(of, b); });
    // Black has no shades to measure, and k would divide by zero.
    if (level(of, brightest) == 0) {
        return std::nullopt;
    }
    const double k = static_cast<double>(level(colour, brightest)) / level(of, brightest);
    for (int shift : channel_shifts) {
        if (std::abs(level(colour, shift) - k * level(of, shift)) > colour_tolerance) {
            return std::nullopt;
        }
    }
    const int percent = static_cast<int>(std::lround(k * 100));
    return percent >= darkest_shade ? std::optional<int>(percent) : std::nullopt;
}

namespace {

// A box's right and bottom edges belong to it, hence the + 1: 0 to 599 is 600 wide.
Size size_of(const Box &box)
{
    return {.width = static_cast<unsigned>(box.right - box.left + 1),
            .height = static_cast<unsigned>(box.bottom - box.top + 1)};
}

}  // namespace

Hiding hiding_of(const Box &area, const Box &whole, Size screen, const std::vector<WindowAbove> &above)
{
    const Size size = size_of(area);
    Hiding hiding{.hidden = std::vector<bool>(static_cast<std::size_t>(size.width) * size.height, false)};
    std::vector<std::size_t> by_window(above.size(), 0);
    std::size_t off = 0;
    for (int y = area.top; y <= area.bottom; ++y) {
        for (int x = area.left; x <= area.right; ++x) {
            const std::size_t at = static_cast<std::size_t>(y - area.top) * size.width + (x - area.left);
            // Off the screen is tested first, so such a pixel is never also counted for a window
            // above.
            if (!Box{.right = static_cast<int>(screen.width) - 1, .bottom = static_cast<int>(screen.height) - 1}
                     .contains(x, y)) {
                hiding.hidden[at] = true;
                ++off;
                continue;
            }
            // A pixel under several windows is counted for the first of them in `above` only, so
            // the counts in the words add up to the number of marked pixels.
            for (std::size_t i = 0; i < above.size(); ++i) {
                if (above[i].box.contains(x, y)) {
                    hiding.hidden[at] = true;
                    ++by_window[i];
                    break;
                }
            }
        }
    }
    const Size window = size_of(whole);
    const std::string of =
        " of the " + std::to_string(static_cast<std::size_t>(size.width) * size.height) + " pixels judged";
    std::vector<std::string> parts;
    for (std::size_t i = 0; i < above.size(); ++i) {
        if (by_window[i] > 0) {
            parts.push_back(above[i].name + " hides " + std::to_string(by_window[i]) + of);
        }
    }
    // Compares the whole window, not the judged area: a window larger than the screen cannot be
    // moved fully into view, while a smaller one merely lies partly outside.
    if (off > 0 && (window.width > screen.width || window.height > screen.height)) {
        parts.push_back("the screen, " + to_string(screen) + ", is smaller than the window, " + to_string(window) +
                        ": " + std::to_string(off) + of + " lie off it");
    } else if (off > 0) {
        parts.push_back(std::to_string(off) + of + " lie off the screen");
    }
    for (const auto &part : parts) {
        hiding.said += (hiding.said.empty() ? "" : "; ") + part;
    }
    // Seen takes an empty vector as nothing hidden, and judge_square gives its fuller account only
    // then.
    if (std::find(hiding.hidden.begin(), hiding.hidden.end(), true) == hiding.hidden.end()) {
        hiding.hidden.clear();
    }
    return hiding;
}

bool shows_colour(std::uint32_t seen, std::uint32_t colour, std::uint32_t under)
{
    if (shade_of(seen, colour)) {
        return true;
    }
    // seen = k × colour + (1 − k) × under, k from the channel in which the two differ most.
    const int channel = *std::max_element(std::begin(channel_shifts), std::end(channel_shifts), [&](int a, int b) {
        return std::abs(level(colour, a) - level(under, a)) < std::abs(level(colour, b) - level(under, b));
    });
    // The sign is kept, so a colour darker than `under` works too: 40 over 200, seen as 120, is
    // -80 / -160 = 0.5.
    const int span = level(colour, channel) - level(under, channel);
    if (span == 0) {
        return false;
    }
    const double k = static_cast<double>(level(seen, channel) - level(under, channel)) / span;
    // k may pass 1 by as much as the colour tolerance makes of this span, so a pixel slightly
    // beyond `colour` still counts.
    if (k * 100 < darkest_shade || k > 1.0 + static_cast<double>(colour_tolerance) / std::abs(span)) {
        return false;
    }
    return std::all_of(std::begin(channel_shifts), std::end(channel_shifts), [&](int shift) {
        const double expected = k * level(colour, shift) + (1 - k) * level(under, shift);
        return std::abs(level(seen, shift) - expected) <= colour_tolerance;
    });
}

// Edges 0 to 99 become 8 to 91. The window must be more than twice `inset` wide and high for any
// body to remain.
Box body_of(const Box &window)
{
    return {.left = window.left + inset,
            .top = window.top + inset,
            .right = window.right - inset,
            .bottom = window.bottom - inset};
}

BodySeen judge_body(const Seen &body, std::uint32_t beside)
{
    BodySeen seen;
    std::optional<int> shade;
    bool one_shade = true;
    for (std::size_t at = 0; at < body.pixels.rgb.size(); ++at) {
        if (body.is_hidden(at)) {
            continue;
        }
        const std::uint32_t pixel = body.pixels.rgb[at];
        ++seen.of;
        // The order matters: where `beside` is itself nearly black, a dark pixel counts as
        // beneath, not as black.
        if (colours_near(pixel, beside)) {
            ++seen.beneath;
        } else if (colours_near(pixel, 0)) {
            ++seen.black;
        } else if (!seen.other) {
            seen.other = pixel;
        }
        // Whether every pixel is `beside` in one shade.
        const auto this_shade = shade_of(pixel, beside);
        // Each shade is held against the first pixel's, one per cent either way for rounding:
        // after 70, 71 passes and 72 does not. Once false, it stays false.
        one_shade = one_shade && this_shade && (!shade || std::abs(*this_shade - *shade) <= 1);
        if (!shade) {
            shade = this_shade;
        }
    }
    // shade_of sets no upper limit, so 100 and above are excluded here, as are bodies wholly alike
    // to `beside` or wholly black. With no shown pixel, `shade` is unset and no proportion is
    // given.
    if (one_shade && shade && seen.beneath < seen.of && seen.black < seen.of && *shade < 100) {
        seen.percent = shade;
    }
    return seen;
}

}  // namespace verdict
