#include "judgements.h"

#include "desktop_table.h"
#include "display_facts.h"
#include "programs.h"

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <sstream>

using namespace harness;

namespace verdict {

std::string see_row(const std::string &row)
{
    return "; see \"" + row + "\" in docs/troubleshooting.md";
}

namespace {

// Says, before it happens, what the read-back costs: over a slow link (ssh)
// it is what the wait is for.
void announce_read(const std::string &what, std::size_t bytes)
{
    std::cout << "==> reading " << what << " back once: " << bytes << " bytes from the X server" << std::endl;
}

Image image_of(const WindowPixels &pixels)
{
    return {.width = static_cast<int>(pixels.size.width),
            .height = static_cast<int>(pixels.size.height),
            .rgb = pixels.rgb};
}

// How many of the box's pixels are red, of how many.
std::pair<std::size_t, std::size_t> red_in(const WindowPixels &pixels, const Box &box)
{
    std::size_t red_pixels = 0, all = 0;
    for (unsigned y = 0; y < pixels.size.height; ++y) {
        for (unsigned x = 0; x < pixels.size.width; ++x) {
            if (box.contains(static_cast<int>(x), static_cast<int>(y))) {
                ++all;
                red_pixels += pixels.at(x, y) == red ? 1 : 0;
            }
        }
    }
    return {red_pixels, all};
}

std::string rendering_of(const GlSeen &gl)
{
    if (!gl.context) {
        return "rendering unknown (the server refused the tool's own GL context)";
    }
    return gl.direct ? "direct rendering" : "indirect rendering";
}

}  // namespace

Judgement judge_glwindow(const Connection &x, Window window)
{
    XWindowAttributes attributes;
    if (!x.attributes(window, &attributes)) {
        return {.line = "glwindow: cannot judge: its window is gone" + see_row("cannot judge")};
    }
    const Size size{.width = static_cast<unsigned>(attributes.width),
                    .height = static_cast<unsigned>(attributes.height)};
    announce_read("glwindow's window", image_bytes(x, attributes.depth, size));
    const auto pixels = read_window(x, window);
    if (!pixels) {
        return {.line = "glwindow: cannot judge: " + pixels.seen() + see_row("cannot judge")};
    }
    const GlSeen gl = query_gl(x);
    const std::string rendering = rendering_of(gl);
    const std::string renderer = gl.renderer.empty() ? "no renderer named" : gl.renderer;
    // The same judgement as the tests', where the window manager may size the window.
    const auto exact = square_shown(*pixels, glwindow(), Sizing::by_window_manager);
    const auto places = square_places(glwindow().size, pixels->size, Sizing::by_window_manager);
    const auto place =
        std::find_if(places.begin(), places.end(), [&](const SquarePlace &p) { return exact && p.viewport == *exact; });
    const auto [red_pixels, of] = red_in(*pixels, (place != places.end() ? *place : places.front()).box);
    const bool black = std::all_of(pixels->rgb.begin(), pixels->rgb.end(), [](std::uint32_t p) { return p == 0; });
    std::ostringstream line;
    line << "glwindow: ";
    if (exact) {
        line << "GL draws: the square is exact (" << red_pixels << " of " << of << " pixels), " << rendering << ", "
             << renderer << see_row("GL draws");
    } else if (black) {
        line << "GL draws nothing: the window stayed black under " << rendering << " (" << red_pixels << " of " << of
             << " pixels of the square red), " << renderer << see_row("GL draws nothing");
    } else {
        line << "GL draws wrongly: " << red_pixels << " of " << of << " pixels of the square red, " << rendering << ", "
             << renderer << "; seen: " << exact.seen() << see_row("GL draws wrongly");
    }
    return {.line = line.str(), .picture = image_of(*pixels)};
}

namespace {

// How many pixels of the body come in from each edge, so that a frame's
// rounded corners and shadows (Breeze, under KWin) are not judged.
constexpr int inset = 8;

// The part of the window's body to judge, on the root: within it by the
// inset, and on the screen.
Result<Box> body_on_screen(const Connection &x, Window window)
{
    XWindowAttributes body, root;
    if (!x.attributes(window, &body) || !x.attributes(x.root(), &root)) {
        return never("its window is gone");
    }
    const Point corner = x.root_position(window, {.x = 0, .y = 0});
    const Box area{.left = std::max(corner.x + inset, 0),
                   .top = std::max(corner.y + inset, 0),
                   .right = std::min(corner.x + body.width - 1 - inset, root.width - 1),
                   .bottom = std::min(corner.y + body.height - 1 - inset, root.height - 1)};
    if (area.right < area.left || area.bottom < area.top) {
        return never("its window's body is not on the screen");
    }
    return area;
}

// The window's top-level ancestor: its frame, where the window manager gave it one.
Window top_level_of(const Connection &x, Window window)
{
    for (Window parent = x.parent_of(window); parent != None && parent != x.root(); parent = x.parent_of(window)) {
        window = parent;
    }
    return window;
}

// An opaque window of backdrop_colour over an area, unmanaged, stacked right
// beneath a top-level window, for as long as it lives; destroyed with it.
class Underlay {
public:
    Underlay(const Connection &x, Window above, const Box &area) : x_(x)
    {
        XSetWindowAttributes attributes{};
        attributes.background_pixel = backdrop_colour;  // a TrueColor root of 24 bits or more
        attributes.override_redirect = True;
        window_ =
            XCreateWindow(x.display(), x.root(), area.left, area.top, static_cast<unsigned>(area.right - area.left + 1),
                          static_cast<unsigned>(area.bottom - area.top + 1), 0, CopyFromParent, InputOutput,
                          CopyFromParent, CWBackPixel | CWOverrideRedirect, &attributes);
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

// The screen's pixels over the area, once the compositing manager (named;
// empty where none owns the selection) shows the underlay there, read back once.
std::vector<std::uint32_t> read_with_underlay(const Connection &x, Window window, const Box &area,
                                              const std::string &manager)
{
    const Underlay underlay(x, top_level_of(x, window), area);
    if (!manager.empty()) {
        const Point middle{.x = (area.left + area.right) / 2, .y = (area.top + area.bottom) / 2};
        const auto shown = [&] {
            const auto seen = x.pixel(x.root(), middle.x, middle.y);
            return seen && colours_near(*seen & 0xffffff, backdrop_colour);
        };
        // A compositing manager draws the change within a frame or a fade;
        // one that does not show it at all keeps the person waiting, so says so.
        if (!x.wait_for(shown, probe_timeout)) {
            std::cout << "==> waiting for " << manager << " to show what lies beneath transparent's window"
                      << std::endl;
            x.wait_for(shown);
        }
    }
    const Size size{.width = static_cast<unsigned>(area.right - area.left + 1),
                    .height = static_cast<unsigned>(area.bottom - area.top + 1)};
    XWindowAttributes root;
    x.attributes(x.root(), &root);
    announce_read("the screen under transparent's window", image_bytes(x, root.depth, size));
    auto pixels = x.pixels(x.root(), area.left, area.top, size.width, size.height);
    for (auto &pixel : pixels) {
        pixel &= 0xffffff;
    }
    return pixels;
}

}  // namespace

namespace {

// What the screen's pixels over the body show, and the row about it.
std::string what_the_body_shows(const std::vector<std::uint32_t> &pixels, bool composited)
{
    const auto beneath = static_cast<std::size_t>(
        std::count_if(pixels.begin(), pixels.end(), [](std::uint32_t p) { return colours_near(p, backdrop_colour); }));
    const auto black = static_cast<std::size_t>(std::count(pixels.begin(), pixels.end(), 0u));
    std::ostringstream shows;
    if (beneath == pixels.size()) {
        shows << "the window shows what lies beneath (" << beneath << " of " << pixels.size() << " pixels)"
              << see_row("shows what lies beneath");
    } else if (black == pixels.size()) {
        shows << (composited
                      ? "yet the window shows black" + see_row("shows black under a compositing manager")
                      : "the window shows black; start one: `picom --backend xrender &`" + see_row("shows black"));
    } else {
        const auto other = std::find_if(pixels.begin(), pixels.end(),
                                        [](std::uint32_t p) { return !colours_near(p, backdrop_colour) && p != 0; });
        shows << "the window shows what lies beneath in " << beneath << " of " << pixels.size() << " pixels, black in "
              << black;
        if (other != pixels.end()) {
            shows << ", and 0x" << std::hex << *other << std::dec << " in others";
        }
        shows << see_row("shows what lies beneath in part");
    }
    return shows.str();
}

}  // namespace

Judgement judge_transparent(const Connection &x, Window window)
{
    const auto manager = compositing_manager(x);
    const std::string named = manager.name.empty() ? "a compositing manager" : manager.name;
    const std::string owner = (manager.owned ? named : "no compositing manager") + " owns " + manager.selection;
    if (const auto sign = xwayland_sign(x); !sign.empty()) {
        std::cout << "==> the X server shows that it is Xwayland by " << sign << std::endl;
        return {.line = "transparent: cannot judge: the X server is Xwayland" + wayland_session() +
                        ", whose screen an X client cannot read, so whether the window shows what lies beneath is "
                        "for you to see; " +
                        owner + see_row("cannot judge")};
    }
    const auto area = body_on_screen(x, window);
    if (!area) {
        return {.line = "transparent: cannot judge: " + area.seen() + see_row("cannot judge")};
    }
    const auto pixels = read_with_underlay(x, window, *area, manager.owned ? named : "");
    if (pixels.empty()) {
        return {.line = "transparent: cannot judge: the screen cannot be read" + see_row("cannot judge")};
    }
    return {.line = "transparent: " + owner + ": " + what_the_body_shows(pixels, manager.owned),
            .picture =
                Image{.width = area->right - area->left + 1, .height = area->bottom - area->top + 1, .rgb = pixels}};
}

}  // namespace verdict
