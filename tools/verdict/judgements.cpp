#include "judgements.h"

#include "display_facts.h"
#include "pictures.h"
#include "programs.h"
#include "verdicts.h"

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <sstream>

using namespace harness;

namespace verdict {

namespace {

// How long a compositing manager has to show a change of the screen: a
// frame, or a fade (picom's, KWin's), takes far less; one that has not shown
// it by then does not paint, or paints late, and the verdict says so.
constexpr Duration paint_timeout = 2s;

// Says, before it happens, what the read-back costs: over a slow link (ssh)
// it is what the wait is for.
void announce_read(const std::string &what, std::size_t bytes)
{
    std::cout << "==> reading " << what << " back once: " << bytes << " bytes from the X server" << std::endl;
}

std::string rendering_of(const GlSeen &gl)
{
    if (!gl.context) {
        return "rendering unknown (the server refused the tool's own GL context)";
    }
    return gl.direct ? "direct rendering" : "indirect rendering";
}

// The window's top-level ancestor: its frame, where the window manager gave it one.
Window top_level_of(const Connection &x, Window window)
{
    for (Window parent = x.parent_of(window); parent != None && parent != x.root(); parent = x.parent_of(window)) {
        window = parent;
    }
    return window;
}

// Where the program's window is while it is judged: on the root, with its
// top-level window (its frame) and the box that one covers.
struct Place {
    Box area{};  // the window's own, on the root
    Window top_level = None;
    Box frame{};
};

Result<Place> place_of(const Connection &x, Window window)
{
    XWindowAttributes attributes, top;
    if (!x.attributes(window, &attributes)) {
        return never("its window is gone");
    }
    const Window top_level = top_level_of(x, window);
    if (attributes.map_state != IsViewable || !x.attributes(top_level, &top)) {
        return never("its window is not viewable");
    }
    const Point corner = x.root_position(window, {.x = 0, .y = 0});
    const int border = top.border_width;
    return Place{.area = {.left = corner.x,
                          .top = corner.y,
                          .right = corner.x + attributes.width - 1,
                          .bottom = corner.y + attributes.height - 1},
                 .top_level = top_level,
                 .frame = {.left = top.x,
                           .top = top.y,
                           .right = top.x + top.width + 2 * border - 1,
                           .bottom = top.y + top.height + 2 * border - 1}};
}

// How the window changed since it was placed, where it did: "was closed",
// "was unmapped", "moved or was resized"; empty where it stayed.
std::string change_of(const Connection &x, Window window, const Place &placed)
{
    const auto now = place_of(x, window);
    if (!now) {
        return x.window_exists(window) ? "was unmapped" : "was closed";
    }
    const auto same = [](const Box &a, const Box &b) {
        return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
    };
    return same(now->area, placed.area) ? "" : "moved or was resized";
}

Size size_of(const Box &box)
{
    return {.width = static_cast<unsigned>(box.right - box.left + 1),
            .height = static_cast<unsigned>(box.bottom - box.top + 1)};
}

Size screen_of(const Connection &x)
{
    XWindowAttributes root;
    x.attributes(x.root(), &root);
    return {.width = static_cast<unsigned>(root.width), .height = static_cast<unsigned>(root.height)};
}

Box on_screen(const Box &box, Size screen)
{
    return {.left = std::max(box.left, 0),
            .top = std::max(box.top, 0),
            .right = std::min(box.right, static_cast<int>(screen.width) - 1),
            .bottom = std::min(box.bottom, static_cast<int>(screen.height) - 1)};
}

bool empty(const Box &box)
{
    return box.right < box.left || box.bottom < box.top;
}

// Which pixels of an area on the root the screen does not show of the
// window (`whole`: its whole area): those that lie off the screen, and those
// that windows above it hide, with what hides how many in words ("\"xterm\"
// hides 57000 of the window's 480000 pixels"); empty words where none.
struct Hiding {
    std::vector<bool> hidden{};
    std::string said{};
};
Hiding hiding_of(const Box &area, const Box &whole, Size screen, const std::vector<WindowAbove> &above)
{
    const Size size = size_of(area);
    Hiding hiding{.hidden = std::vector<bool>(static_cast<std::size_t>(size.width) * size.height, false)};
    std::vector<std::size_t> by_window(above.size(), 0);
    std::size_t off = 0;
    for (int y = area.top; y <= area.bottom; ++y) {
        for (int x = area.left; x <= area.right; ++x) {
            const std::size_t at = static_cast<std::size_t>(y - area.top) * size.width + (x - area.left);
            if (!Box{.right = static_cast<int>(screen.width) - 1, .bottom = static_cast<int>(screen.height) - 1}
                     .contains(x, y)) {
                hiding.hidden[at] = true;
                ++off;
                continue;
            }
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
        " of the window's " + std::to_string(static_cast<std::size_t>(window.width) * window.height) + " pixels";
    std::vector<std::string> parts;
    for (std::size_t i = 0; i < above.size(); ++i) {
        if (by_window[i] > 0) {
            parts.push_back(above[i].name + " hides " + std::to_string(by_window[i]) + of);
        }
    }
    if (off > 0 && (window.width > screen.width || window.height > screen.height)) {
        parts.push_back("the screen, " + to_string(screen) + ", is smaller than the window, " + to_string(window) +
                        ": " + std::to_string(off) + of + " lie off it");
    } else if (off > 0) {
        parts.push_back(std::to_string(off) + of + " lie off the screen");
    }
    for (const auto &part : parts) {
        hiding.said += (hiding.said.empty() ? "" : "; ") + part;
    }
    if (std::find(hiding.hidden.begin(), hiding.hidden.end(), true) == hiding.hidden.end()) {
        hiding.hidden.clear();
    }
    return hiding;
}

// The colours of a window's area (`area`, on the root) where it is on the
// screen (`shown`, within it), in place; black elsewhere. Empty where they
// cannot be read.
std::vector<std::uint32_t> read_area(const Connection &x, Window window, const Box &area, const Box &shown,
                                     Point window_corner)
{
    const Size size = size_of(area), part = size_of(shown);
    const auto read =
        x.colours(window, shown.left - window_corner.x, shown.top - window_corner.y, part.width, part.height);
    if (read.size() != static_cast<std::size_t>(part.width) * part.height) {
        return {};
    }
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(size.width) * size.height, 0);
    for (unsigned y = 0; y < part.height; ++y) {
        std::copy_n(read.begin() + static_cast<std::ptrdiff_t>(y) * part.width, part.width,
                    pixels.begin() + (static_cast<std::ptrdiff_t>(y + shown.top - area.top) * size.width) +
                        (shown.left - area.left));
    }
    return pixels;
}

Image image_of(Size size, const std::vector<std::uint32_t> &rgb)
{
    return {.width = static_cast<int>(size.width), .height = static_cast<int>(size.height), .rgb = rgb};
}

std::string owner_of(const CompositingManager &manager)
{
    return (manager.owned ? manager.name.empty() ? "a compositing manager" : manager.name : "no compositing manager") +
           " owns " + manager.selection;
}

}  // namespace

Judgement judge_glwindow(const Connection &x, Window window, const GlSeen &gl)
{
    const auto placed = place_of(x, window);
    if (!placed) {
        return {.line = line("glwindow", window_unreadable, {{"seen", placed.seen()}})};
    }
    const auto manager = compositing_manager(x);
    const Size screen = screen_of(x);
    const Box &area = placed->area;
    const Box shown = on_screen(area, screen);
    if (empty(shown)) {
        return {.line = line("glwindow", off_screen)};
    }
    const auto hiding = hiding_of(area, area, screen, windows_above(x, placed->top_level, manager.owner));
    XWindowAttributes attributes;
    x.attributes(window, &attributes);
    announce_read("glwindow's window and the screen over it",
                  image_bytes(x, attributes.depth, size_of(shown)) +
                      image_bytes(x, DefaultDepth(x.display(), 0), size_of(shown)));
    const Point corner{.x = area.left, .y = area.top};
    Seen seen{.pixels = {.size = size_of(area), .rgb = read_area(x, window, area, shown, corner)},
              .hidden = hiding.hidden};
    if (seen.pixels.rgb.empty()) {
        return {.line = line("glwindow", window_unreadable, {{"seen", "its window cannot be read"}})};
    }
    // The screen, once the compositing manager has shown the window as it
    // shows it: alike, or dimmed or translucent alike.
    std::vector<std::uint32_t> screen_pixels;
    OnScreen compared;
    const auto shows_it = [&] {
        screen_pixels = read_area(x, x.root(), area, shown, {});
        compared = screen_pixels.empty() ? OnScreen{} : compare_screen(seen, screen_pixels);
        return !screen_pixels.empty() && (compared.alike == seen.shown() || compared.percent);
    };
    if (!shows_it() && manager.owned) {
        x.wait_for(shows_it, paint_timeout);
    }
    if (const auto how = change_of(x, window, *placed); !how.empty()) {
        return {.line = line("glwindow", window_changed, {{"how", how}})};
    }
    if (screen_pixels.empty()) {
        return {.line = line("glwindow", screen_unreadable)};
    }
    const auto square = judge_square(seen, Sizing::by_window_manager);
    const std::string renderer = gl.renderer.empty() ? "no renderer named" : gl.renderer;
    const Values values{{"red", std::to_string(square.red)},
                        {"all", std::to_string(square.of)},
                        {"rendering", rendering_of(gl)},
                        {"renderer", renderer}};
    const auto with = [&](Values more) {
        more.insert(more.begin(), values.begin(), values.end());
        return more;
    };
    if (compared.alike != seen.shown() && !compared.percent) {
        const std::string why = manager.owned
                                    ? owner_of(manager) + ", and it does not paint the window, or paints it late"
                                    : owner_of(manager) + ", yet the X server shows other pixels";
        return {.line = line("glwindow", gl_not_shown,
                             {{"alike", std::to_string(compared.alike)},
                              {"shown", std::to_string(seen.shown())},
                              {"red", std::to_string(square.red)},
                              {"all", std::to_string(square.of)},
                              {"why", why}}),
                .picture = image_of(seen.pixels.size, screen_pixels)};
    }
    std::string said;
    if (square.exact && compared.percent) {
        said = line("glwindow", gl_draws_faded,
                    with({{"manager", manager.name.empty() ? "a compositing manager" : manager.name},
                          {"percent", std::to_string(*compared.percent)}}));
    } else if (square.exact && !hiding.said.empty()) {
        said = line("glwindow", gl_draws_where_shown, with({{"hidden", hiding.said}}));
    } else if (square.exact) {
        said = line("glwindow", gl_draws, values);
    } else if (square.black) {
        said = line("glwindow", gl_draws_nothing, values);
    } else {
        said = line("glwindow", gl_draws_wrongly,
                    with({{"seen", square.seen + (hiding.said.empty() ? "" : "; " + hiding.said)}}));
    }
    return {.line = said, .picture = image_of(seen.pixels.size, seen.pixels.rgb)};
}

namespace {

// How many pixels of the body come in from each edge, so that a frame's
// rounded corners and shadows (Breeze, under KWin) are not judged.
constexpr int inset = 8;

// How far the window that the tool puts beneath transparent's reaches
// beyond its frame, and how far out of the frame the tool looks for it on
// the screen: beyond a compositing manager's shadow (picom's reaches 27
// pixels out).
constexpr int underlay_margin = 48;
constexpr int beside_distance = 40;

// The colour of the window beneath, where the screen already shows
// backdrop_colour there (a desktop of that colour): one that it does not.
constexpr std::uint32_t second_backdrop_colour = 0xcc9933;

// An opaque window of a colour over an area, unmanaged, stacked right
// beneath a top-level window, for as long as it lives; destroyed with it.
class Underlay {
public:
    Underlay(const Connection &x, Window above, const Box &area, std::uint32_t colour) : x_(x)
    {
        XSetWindowAttributes attributes{};
        XColor exact{};
        exact.red = static_cast<unsigned short>(((colour >> 16) & 0xff) * 0x101);
        exact.green = static_cast<unsigned short>(((colour >> 8) & 0xff) * 0x101);
        exact.blue = static_cast<unsigned short>((colour & 0xff) * 0x101);
        // The pixel of the colour in the root's visual, of any depth.
        XAllocColor(x.display(), DefaultColormap(x.display(), DefaultScreen(x.display())), &exact);
        attributes.background_pixel = exact.pixel;
        attributes.override_redirect = True;
        const Size size = size_of(area);
        window_ = XCreateWindow(x.display(), x.root(), area.left, area.top, size.width, size.height, 0, CopyFromParent,
                                InputOutput, CopyFromParent, CWBackPixel | CWOverrideRedirect, &attributes);
        XWindowChanges changes{};
        changes.sibling = above;
        changes.stack_mode = Below;
        XConfigureWindow(x.display(), window_, CWSibling | CWStackMode, &changes);
        XMapWindow(x.display(), window_);
        x.sync();
        x.wait_for([&] { return x.viewable(window_); });
    }
    ~Underlay()
    {
        XDestroyWindow(x_.display(), window_);
        x_.sync();
    }
    Underlay(const Underlay &) = delete;
    Underlay &operator=(const Underlay &) = delete;

private:
    const Connection &x_;
    Window window_ = None;
};

// Where a Wayland session shows in this process's environment.
std::string wayland_session()
{
    const char *wayland = std::getenv("WAYLAND_DISPLAY");
    const char *session = std::getenv("XDG_SESSION_TYPE");
    if (wayland != nullptr && *wayland != '\0') {
        return ", in the Wayland session WAYLAND_DISPLAY=" + std::string(wayland);
    }
    if (session != nullptr && std::string(session) == "wayland") {
        return ", in a Wayland session (XDG_SESSION_TYPE=wayland)";
    }
    return "";
}

// A point beside the frame, within the underlay, on the screen, that no
// window above hides: where the screen shows the underlay as the
// compositing manager shows it.
std::optional<Point> beside_frame(const Box &frame, Size screen, const std::vector<WindowAbove> &above)
{
    const Point middle{.x = (frame.left + frame.right) / 2, .y = (frame.top + frame.bottom) / 2};
    for (const Point point : {Point{.x = frame.left - beside_distance, .y = middle.y},
                              Point{.x = frame.right + beside_distance, .y = middle.y},
                              Point{.x = middle.x, .y = frame.top - beside_distance},
                              Point{.x = middle.x, .y = frame.bottom + beside_distance}}) {
        const bool hidden = std::any_of(above.begin(), above.end(),
                                        [&](const WindowAbove &w) { return w.box.contains(point.x, point.y); });
        if (point.x >= 0 && point.y >= 0 && point.x < static_cast<int>(screen.width) &&
            point.y < static_cast<int>(screen.height) && !hidden) {
            return point;
        }
    }
    return std::nullopt;
}

}  // namespace

Judgement judge_transparent(const Connection &x, Window window)
{
    const auto manager = compositing_manager(x);
    const std::string owner = owner_of(manager);
    if (const auto sign = xwayland_sign(x); !sign.empty()) {
        std::cout << "==> the X server shows that it is Xwayland by " << sign << std::endl;
        return {.line = line("transparent", on_xwayland, {{"session", wayland_session()}, {"owner", owner}})};
    }
    const auto placed = place_of(x, window);
    if (!placed) {
        return {.line = line("transparent", window_unreadable, {{"seen", placed.seen()}})};
    }
    const Size screen = screen_of(x);
    const Box body{.left = placed->area.left + inset,
                   .top = placed->area.top + inset,
                   .right = placed->area.right - inset,
                   .bottom = placed->area.bottom - inset};
    const Box shown = on_screen(body, screen);
    if (empty(shown)) {
        return {.line = line("transparent", off_screen)};
    }
    const auto above = windows_above(x, placed->top_level, manager.owner);
    const auto hiding = hiding_of(body, placed->area, screen, above);
    // A colour for the window beneath that the screen does not show there yet.
    const Point middle{.x = (shown.left + shown.right) / 2, .y = (shown.top + shown.bottom) / 2};
    const auto before = x.colour(x.root(), middle.x, middle.y);
    const std::uint32_t colour =
        before && shade_of(*before, backdrop_colour) ? second_backdrop_colour : backdrop_colour;
    const Underlay underlay(x, placed->top_level,
                            on_screen({.left = placed->frame.left - underlay_margin,
                                       .top = placed->frame.top - underlay_margin,
                                       .right = placed->frame.right + underlay_margin,
                                       .bottom = placed->frame.bottom + underlay_margin},
                                      screen),
                            colour);
    // The screen shows the underlay beside the frame, or, where no point
    // beside it is on the screen, through the body's middle; as it is, or
    // dimmed. The wait ends at once where the window changes.
    const Point look = beside_frame(placed->frame, screen, above).value_or(middle);
    std::optional<std::uint32_t> beside;
    std::string change;
    const auto shows_underlay = [&] {
        change = change_of(x, window, *placed);
        const auto seen = x.colour(x.root(), look.x, look.y);
        const auto shade = seen ? shade_of(*seen, colour) : std::nullopt;
        beside = shade ? seen : std::nullopt;
        return !change.empty() || beside;
    };
    const auto deadline = Clock::now() + paint_timeout;
    if (!shows_underlay()) {
        std::cout << "==> waiting up to " << paint_timeout.count() / 1000 << " s for "
                  << (manager.owned ? manager.name.empty() ? "the compositing manager" : manager.name : "the X server")
                  << " to show the tool's window beside and beneath transparent's" << std::endl;
        x.wait_for(shows_underlay, paint_timeout);
    }
    // A compositing manager may show a window that has just come opaque for
    // a frame or two: the body is given until the same deadline to show the
    // underlay too, at its middle, and is judged as it is then.
    const auto body_shows_it = [&] {
        change = change_of(x, window, *placed);
        const auto seen = x.colour(x.root(), middle.x, middle.y);
        return !change.empty() || (seen && shade_of(*seen, colour));
    };
    if (beside && change.empty() && !body_shows_it()) {
        x.wait_for(body_shows_it, std::chrono::duration_cast<Duration>(deadline - Clock::now()));
    }
    if (!change.empty()) {
        return {.line = line("transparent", window_changed, {{"how", change}})};
    }
    if (!beside) {
        return {.line = line("transparent", not_painted,
                             {{"owner", owner}, {"seconds", std::to_string(paint_timeout.count() / 1000)}})};
    }
    announce_read("the screen under transparent's window",
                  image_bytes(x, DefaultDepth(x.display(), 0), size_of(shown)));
    const Seen seen{.pixels = {.size = size_of(body), .rgb = read_area(x, x.root(), body, shown, {})},
                    .hidden = hiding.hidden};
    if (const auto how = change_of(x, window, *placed); !how.empty()) {
        return {.line = line("transparent", window_changed, {{"how", how}})};
    }
    if (seen.pixels.rgb.empty()) {
        return {.line = line("transparent", screen_unreadable)};
    }
    const auto judged = judge_body(seen, *beside);
    const Values counted{
        {"owner", owner}, {"beneath", std::to_string(judged.beneath)}, {"all", std::to_string(judged.of)}};
    std::string said;
    if (judged.beneath == judged.of && hiding.said.empty()) {
        said = line("transparent", shows_beneath, counted);
    } else if (judged.beneath == judged.of) {
        auto values = counted;
        values.emplace_back("hidden", hiding.said);
        said = line("transparent", shows_beneath_where_shown, values);
    } else if (judged.percent) {
        said =
            line("transparent", shows_beneath_faded,
                 {{"owner", owner}, {"all", std::to_string(judged.of)}, {"percent", std::to_string(*judged.percent)}});
    } else if (judged.black == judged.of) {
        said = line("transparent", manager.owned ? shows_black_composited : shows_black, {{"owner", owner}});
    } else {
        std::ostringstream others;
        if (judged.other) {
            others << ", and 0x" << std::hex << *judged.other << std::dec << " in others";
        }
        if (!hiding.said.empty()) {
            others << "; " << hiding.said;
        }
        auto values = counted;
        values.emplace_back("black", std::to_string(judged.black));
        values.emplace_back("others", others.str());
        said = line("transparent", shows_beneath_in_part, values);
    }
    return {.line = said, .picture = image_of(seen.pixels.size, seen.pixels.rgb)};
}

}  // namespace verdict
