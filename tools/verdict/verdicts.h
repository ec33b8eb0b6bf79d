// Every verdict that the tool can print, each once: the form of its
// sentence, with {NAME} where a value goes, and the row of
// docs/troubleshooting.md that explains it. The tool prints its line from
// these rows, the tests expect the same rows, and a test checks that every
// row is in that page. A new verdict is a row here, its row in the page and
// its case in tests/verdict_test.cpp (what is judged) or
// tests/verdict_run_test.cpp (how the program runs and ends).
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace verdict {

struct Verdict {
    std::string_view row{};   // its row of docs/troubleshooting.md: "GL draws"
    std::string_view form{};  // "GL draws: the square is exact ({red} of {all} pixels), ..."
};

// The values that go in a form's {NAME}s, by name.
using Values = std::vector<std::pair<std::string_view, std::string>>;

// The verdict's one line about the program: "glwindow: ", the form with its
// values, and where its row is (`; see "GL draws" in docs/troubleshooting.md`).
// A name of the form without a value, or a value that the form does not
// name, is the caller's mistake: it fails (harness::Failure).
std::string line(std::string_view program, const Verdict &verdict, const Values &values = {});

// glwindow's square, in its window and on the screen.
inline constexpr Verdict gl_draws{
    .row = "GL draws", .form = "GL draws: the square is exact ({red} of {all} pixels), {rendering}, {renderer}"};
inline constexpr Verdict gl_draws_on_xwayland{
    .row = "GL draws, on Xwayland",
    .form = "GL draws in its window: the square is exact ({red} of {all} pixels), {rendering}, {renderer}; the X "
            "server is Xwayland{session}, whose screen an X client cannot read, so whether the screen shows it is "
            "for you to see"};
inline constexpr Verdict gl_draws_where_shown{
    .row = "GL draws where nothing hides it",
    .form = "GL draws: the square is exact where nothing hides it ({red} of {all} pixels), {rendering}, {renderer}; "
            "{hidden}"};
inline constexpr Verdict gl_draws_faded{
    .row = "shown dimmed or translucent",
    .form = "GL draws: the square is exact ({red} of {all} pixels), {rendering}, {renderer}; {manager} shows the "
            "window at {percent} % (dimmed or translucent)"};
inline constexpr Verdict gl_not_shown{
    .row = "not shown by the compositing manager",
    .form = "the screen does not show what its window holds ({alike} of {shown} pixels alike; in the window "
            "{red} of the square's {all} pixels are red): {why}"};
inline constexpr Verdict gl_draws_nothing{
    .row = "GL draws nothing",
    .form = "GL draws nothing: the window stayed black under {rendering} ({red} of {all} pixels of the square red), "
            "{renderer}"};
inline constexpr Verdict gl_draws_wrongly{
    .row = "GL draws wrongly",
    .form = "GL draws wrongly: {red} of {all} pixels of the square red, {rendering}, {renderer}; seen: {seen}"};

// transparent's body, on the screen; {owner} says who owns the selection:
// "picom owns _NET_WM_CM_S0", "no compositing manager owns _NET_WM_CM_S0".
inline constexpr Verdict shows_beneath{.row = "shows what lies beneath",
                                       .form =
                                           "{owner}: the window shows what lies beneath ({beneath} of {all} pixels)"};
inline constexpr Verdict shows_beneath_where_shown{
    .row = "shows what lies beneath where nothing hides it",
    .form = "{owner}: the window shows what lies beneath where nothing hides it ({beneath} of {all} pixels); "
            "{hidden}"};
inline constexpr Verdict shows_beneath_faded{
    .row = "shown dimmed or translucent",
    .form = "{owner}: the window shows what lies beneath ({all} pixels), at {percent} % (dimmed or translucent)"};
inline constexpr Verdict not_painted{
    .row = "not shown by the compositing manager",
    .form = "{owner}, but it does not paint: a window that the tool put beside and beneath transparent's did not "
            "show on the screen within {seconds} s"};
inline constexpr Verdict shows_black{.row = "shows black",
                                     .form = "{owner}: the window shows black; start one: `picom --backend xrender &`"};
inline constexpr Verdict shows_black_composited{.row = "shows black under a compositing manager",
                                                .form = "{owner}: yet the window shows black"};
inline constexpr Verdict shows_beneath_in_part{
    .row = "shows what lies beneath in part",
    .form = "{owner}: the window shows what lies beneath in {beneath} of {all} pixels, black in {black}{others}"};

// Where the program's window cannot be judged.
inline constexpr Verdict window_gone{.row = "cannot judge", .form = "cannot judge: its window is gone"};
inline constexpr Verdict window_unviewable{.row = "cannot judge", .form = "cannot judge: its window is not viewable"};
inline constexpr Verdict window_unreadable{.row = "cannot judge", .form = "cannot judge: its window cannot be read"};
inline constexpr Verdict off_screen{.row = "cannot judge", .form = "cannot judge: its window is not on the screen"};
inline constexpr Verdict window_changed{.row = "cannot judge",
                                        .form = "cannot judge: its window {how} while it was judged"};
inline constexpr Verdict screen_unreadable{.row = "cannot judge", .form = "cannot judge: the screen cannot be read"};
inline constexpr Verdict on_xwayland{
    .row = "cannot judge",
    .form = "cannot judge: the X server is Xwayland{session}, whose screen an X client cannot read, so whether the "
            "window shows what lies beneath is for you to see; {owner}"};
inline constexpr Verdict tool_cannot_connect{.row = "cannot judge",
                                             .form = "cannot judge: the tool cannot connect to \"{display}\" either"};
inline constexpr Verdict windows_hidden{
    .row = "cannot judge",
    .form = "cannot judge: the X server offers this client no {missing} (an untrusted client, as over ssh -X, is "
            "offered neither), so the window cannot be found"};

// The program, before it showed a window; {seen}: "it ended before it showed a window".
inline constexpr Verdict did_not_start{.row = "did not start", .form = "did not start: {seen}"};
inline constexpr Verdict did_not_start_with_status{
    .row = "did not start", .form = "did not start: {seen}, with {status}; its own lines above say why"};
// The program runs on, and its window is not there to judge: {before} is
// "it showed a window" or "its first frame".
inline constexpr Verdict stopped_before{.row = "cannot judge",
                                        .form = "cannot judge: it was stopped (SIGSTOP, or Ctrl+Z) before {before}"};
inline constexpr Verdict destroyed_before_shown{
    .row = "cannot judge", .form = "cannot judge: its window was destroyed, by another client, before it was shown"};
inline constexpr Verdict never_settled{.row = "cannot judge", .form = "cannot judge: it never sat idle: {seen}"};
inline constexpr Verdict never_mapped{.row = "no window shown",
                                      .form = "no window shown: it made its window and sits idle, and nothing maps "
                                              "the window: the window manager does not map it"};
inline constexpr Verdict no_window_in_time{.row = "no window shown",
                                           .form = "no window shown: {what} in {seconds} s, while it runs"};

// Every row above, for the check against docs/troubleshooting.md.
inline constexpr const Verdict *every_verdict[] = {
    &gl_draws,
    &gl_draws_on_xwayland,
    &gl_draws_where_shown,
    &gl_draws_faded,
    &gl_not_shown,
    &gl_draws_nothing,
    &gl_draws_wrongly,
    &shows_beneath,
    &shows_beneath_where_shown,
    &shows_beneath_faded,
    &not_painted,
    &shows_black,
    &shows_black_composited,
    &shows_beneath_in_part,
    &window_gone,
    &window_unviewable,
    &window_unreadable,
    &off_screen,
    &window_changed,
    &screen_unreadable,
    &on_xwayland,
    &tool_cannot_connect,
    &windows_hidden,
    &did_not_start,
    &did_not_start_with_status,
    &stopped_before,
    &destroyed_before_shown,
    &never_settled,
    &never_mapped,
    &no_window_in_time,
};

}  // namespace verdict
