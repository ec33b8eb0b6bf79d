#include "judgements.h"

#include "display_facts.h"
#include "pictures.h"
#include "programs.h"
#include "verdicts.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <sstream>

using namespace harness;

namespace verdict {

namespace {

// How long a compositing manager has to show a change of the screen: a
// frame, or a fade (picom's, KWin's), takes far less; one that has not shown
// it by then does not paint, or paints late, and the verdict says so.
constexpr Duration paint_timeout = 2s;
// How long what the screen shows must stay the same to count as what the
// compositing manager shows, not a step of a fade: picom fades in steps of
// 10 ms, and a fade's next step comes far sooner.
constexpr Duration settled_for = 100ms;

// Whether a value seen again and again has stayed the same for settled_for.
template <typename T> class Settling {
public:
    bool settled(const T &value)
    {
        const auto now = Clock::now();
        if (!last_ || !(*last_ == value)) {
            last_ = value;
            since_ = now;
        }
        return now - since_ >= settled_for;
    }

private:
    std::optional<T> last_{};
    Clock::time_point since_{};
};

// Waits for a condition about the screen until the deadline passes (by
// default, paint_timeout from now), looking again every settled_for, when
// the screen may no longer change and so send no event.
bool wait_settled(const Connection &x, const std::function<bool()> &condition,
                  Clock::time_point deadline = Clock::now() + paint_timeout)
{
    while (
        !x.wait_for(condition, std::min(settled_for, std::chrono::duration_cast<Duration>(deadline - Clock::now())))) {
        if (Clock::now() >= deadline) {
            return false;
        }
    }
    return true;
}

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

// Where the X server is Xwayland, which it says (once) how it shows, where
// the Wayland session shows in the environment (", in a Wayland session
// (XDG_SESSION_TYPE=wayland)", or empty); none where it is not.
std::optional<std::string> xwayland_session(const Connection &x)
{
    const auto sign = xwayland_sign(x);
    if (sign.empty()) {
        return std::nullopt;
    }
    std::cout << "==> the X server shows that it is Xwayland by " << sign << std::endl;
    return wayland_session();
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

// None where the window is gone or not viewable.
std::optional<Place> place_of(const Connection &x, Window window)
{
    XWindowAttributes attributes, top;
    const Window top_level = top_level_of(x, window);
    if (!x.attributes(window, &attributes) || attributes.map_state != IsViewable || !x.attributes(top_level, &top)) {
        return std::nullopt;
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

// glwindow's verdict from what its window holds (`square`), how the
// screen shows it (`compared`, of `shown` pixels), what hides it, who
// composites, and GL as the tool's own context sees it.
std::string glwindow_line(const SquareSeen &square, const OnScreen &compared, std::size_t shown,
                          const std::string &hidden, const CompositingManager &manager, const GlSeen &gl)
{
    const Values values{{"red", std::to_string(square.red)},
                        {"all", std::to_string(square.of)},
                        {"rendering", rendering_of(gl)},
                        {"renderer", gl.renderer.empty() ? "no renderer named" : gl.renderer}};
    const auto with = [&](Values more) {
        more.insert(more.begin(), values.begin(), values.end());
        return more;
    };
    if (compared.alike != shown && !compared.percent) {
        const std::string why = manager.owned
                                    ? owner_of(manager) + ", and it does not paint the window, or paints it late"
                                    : owner_of(manager) + ", yet the X server shows other pixels";
        return line("glwindow", gl_not_shown,
                    {{"alike", std::to_string(compared.alike)},
                     {"shown", std::to_string(shown)},
                     {"red", std::to_string(square.red)},
                     {"all", std::to_string(square.of)},
                     {"why", why}});
    }
    if (square.exact && compared.percent) {
        return line("glwindow", gl_draws_faded,
                    with({{"manager", manager.name.empty() ? "a compositing manager" : manager.name},
                          {"percent", std::to_string(*compared.percent)}}));
    }
    if (square.exact) {
        return hidden.empty() ? line("glwindow", gl_draws, values)
                              : line("glwindow", gl_draws_where_shown, with({{"hidden", hidden}}));
    }
    if (square.black) {
        return line("glwindow", gl_draws_nothing, values);
    }
    return line("glwindow", gl_draws_wrongly, with({{"seen", square.seen + (hidden.empty() ? "" : "; " + hidden)}}));
}

}  // namespace

Judgement judge_glwindow(const Connection &x, Window window, const GlSeen &gl)
{
    const auto placed = place_of(x, window);
    if (!placed) {
        return {.line = line("glwindow", x.window_exists(window) ? window_unviewable : window_gone)};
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
    const auto xwayland = xwayland_session(x);
    announce_read(xwayland ? "glwindow's window" : "glwindow's window and the screen over it",
                  image_bytes(x, attributes.depth, size_of(shown)) +
                      (xwayland ? 0 : image_bytes(x, DefaultDepth(x.display(), 0), size_of(shown))));
    const Point corner{.x = area.left, .y = area.top};
    Seen seen{.pixels = {.size = size_of(area), .rgb = read_area(x, window, area, shown, corner)},
              .hidden = hiding.hidden};
    if (seen.pixels.rgb.empty()) {
        return {.line = line("glwindow", window_unreadable)};
    }
    if (xwayland) {
        // The window alone: Xwayland's screen is the Wayland compositor's.
        const auto square = judge_square(seen, Sizing::by_window_manager);
        const std::string said =
            square.exact ? line("glwindow", gl_draws_on_xwayland,
                                {{"red", std::to_string(square.red)},
                                 {"all", std::to_string(square.of)},
                                 {"rendering", rendering_of(gl)},
                                 {"renderer", gl.renderer.empty() ? "no renderer named" : gl.renderer},
                                 {"session", *xwayland}})
                         : glwindow_line(square, {.alike = seen.shown()}, seen.shown(), hiding.said, manager, gl);
        return {.line = said, .picture = image_of(seen.pixels.size, seen.pixels.rgb)};
    }
    // The screen, once the compositing manager has shown the window as it
    // shows it: alike, or dimmed or translucent alike.
    std::vector<std::uint32_t> screen_pixels;
    OnScreen compared;
    Settling<int> fading;
    const auto shows_it = [&] {
        screen_pixels = read_area(x, x.root(), area, shown, {});
        compared = screen_pixels.empty() ? OnScreen{} : compare_screen(seen, screen_pixels);
        return !screen_pixels.empty() &&
               (compared.alike == seen.shown() || (compared.percent && fading.settled(*compared.percent)));
    };
    x.watch_drawing(x.root());
    if (!shows_it() && manager.owned) {
        wait_settled(x, shows_it);
    }
    if (const auto how = change_of(x, window, *placed); !how.empty()) {
        return {.line = line("glwindow", window_changed, {{"how", how}})};
    }
    if (screen_pixels.empty()) {
        return {.line = line("glwindow", screen_unreadable)};
    }
    const auto square = judge_square(seen, Sizing::by_window_manager);
    const bool agree = compared.alike == seen.shown() || compared.percent;
    return {.line = glwindow_line(square, compared, seen.shown(), hiding.said, manager, gl),
            .picture = image_of(seen.pixels.size, agree ? seen.pixels.rgb : screen_pixels)};
}

namespace {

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

// transparent's verdict from what its body shows (`judged`), what hides
// it, and who composites.
std::string body_line(const BodySeen &judged, const std::string &hidden, const CompositingManager &manager)
{
    const std::string owner = owner_of(manager);
    const Values counted{
        {"owner", owner}, {"beneath", std::to_string(judged.beneath)}, {"all", std::to_string(judged.of)}};
    auto with = [&](Values more) {
        more.insert(more.begin(), counted.begin(), counted.end());
        return more;
    };
    if (judged.beneath == judged.of) {
        return hidden.empty() ? line("transparent", shows_beneath, counted)
                              : line("transparent", shows_beneath_where_shown, with({{"hidden", hidden}}));
    }
    if (judged.percent) {
        return line(
            "transparent", shows_beneath_faded,
            {{"owner", owner}, {"all", std::to_string(judged.of)}, {"percent", std::to_string(*judged.percent)}});
    }
    if (judged.black == judged.of) {
        return line("transparent", manager.owned ? shows_black_composited : shows_black, {{"owner", owner}});
    }
    std::ostringstream others;
    if (judged.other) {
        others << ", and 0x" << std::hex << *judged.other << std::dec << " in others";
    }
    if (!hidden.empty()) {
        others << "; " << hidden;
    }
    return line("transparent", shows_beneath_in_part,
                with({{"black", std::to_string(judged.black)}, {"others", others.str()}}));
}

// What the screen shows of the underlay once a compositing manager has
// had paint_timeout to show it: its colour beside the frame, as it is or
// dimmed (none, where it never showed); and how the window changed
// meanwhile, which ends the wait at once.
struct UnderlaySeen {
    std::optional<std::uint32_t> beside{};
    std::string change{};
};
struct Looks {
    Point beside{};            // beside the frame, or the body's middle where no point beside it is on the screen
    std::uint32_t before = 0;  // what the screen showed there before the underlay
    Point body{};              // the body's middle
};
UnderlaySeen await_underlay(const Connection &x, Window window, const Place &placed, const CompositingManager &manager,
                            std::uint32_t colour, const Looks &looks)
{
    UnderlaySeen seen;
    Settling<std::uint32_t> fading;
    const auto shows_underlay = [&] {
        seen.change = change_of(x, window, placed);
        const auto colour_there = x.colour(x.root(), looks.beside.x, looks.beside.y);
        // The X server itself draws at once; a compositing manager may fade.
        seen.beside = colour_there && shows_colour(*colour_there, colour, looks.before) &&
                              (!manager.owned || fading.settled(*colour_there))
                          ? colour_there
                          : std::nullopt;
        return !seen.change.empty() || seen.beside;
    };
    const auto deadline = Clock::now() + paint_timeout;
    // What is drawn on the screen wakes the waits below (Damage on the root).
    x.watch_drawing(x.root());
    if (!shows_underlay()) {
        std::cout << "==> waiting up to " << paint_timeout.count() / 1000 << " s for "
                  << (manager.owned ? manager.name.empty() ? "the compositing manager" : manager.name : "the X server")
                  << " to show the tool's window beside and beneath transparent's" << std::endl;
        wait_settled(x, shows_underlay);
    }
    // A compositing manager may show a window that has just come opaque for
    // a frame or two: the body is given until the same deadline to show the
    // underlay too, at its middle, and is judged as it is then. Without one
    // the server has drawn it all at once.
    const auto body_shows_it = [&] {
        seen.change = change_of(x, window, placed);
        const auto colour_there = x.colour(x.root(), looks.body.x, looks.body.y);
        return !seen.change.empty() || (colour_there && shade_of(*colour_there, *seen.beside));
    };
    if (manager.owned && seen.beside && seen.change.empty() && !body_shows_it()) {
        wait_settled(x, body_shows_it, deadline);
    }
    return seen;
}

}  // namespace

Judgement judge_transparent(const Connection &x, Window window)
{
    const auto manager = compositing_manager(x);
    const std::string owner = owner_of(manager);
    if (const auto session = xwayland_session(x)) {
        return {.line = line("transparent", on_xwayland, {{"session", *session}, {"owner", owner}})};
    }
    const auto placed = place_of(x, window);
    if (!placed) {
        return {.line = line("transparent", x.window_exists(window) ? window_unviewable : window_gone)};
    }
    const Size screen = screen_of(x);
    const Box body = body_of(placed->area);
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
    const Point look = beside_frame(placed->frame, screen, above).value_or(middle);
    const auto before_beside = x.colour(x.root(), look.x, look.y);
    const Underlay underlay(x, placed->top_level,
                            on_screen({.left = placed->frame.left - underlay_margin,
                                       .top = placed->frame.top - underlay_margin,
                                       .right = placed->frame.right + underlay_margin,
                                       .bottom = placed->frame.bottom + underlay_margin},
                                      screen),
                            colour);
    const auto [beside, change] = await_underlay(x, window, *placed, manager, colour,
                                                 {.beside = look, .before = before_beside.value_or(0), .body = middle});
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
    return {.line = body_line(judge_body(seen, *beside), hiding.said, manager),
            .picture = image_of(seen.pixels.size, seen.pixels.rgb)};
}

}  // namespace verdict
