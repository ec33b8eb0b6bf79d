// verdict glwindow|transparent PICTURE.png: runs the program on the display
// that DISPLAY names, the person's own, as a terminal would (its output is
// this tool's own), and judges what the display shows of it with the
// harness's code, as the tests judge a private desktop: it prints the
// verdict in one line that names its row of docs/troubleshooting.md, and
// saves the picture of what it judged. It leaves none of its own windows and
// changes no setting; the program runs on until its user ends it, and this
// tool then ends with the program's exit status (128 + N where a signal N
// ended it). Every signal that would end a program started from the
// terminal goes on to the program as itself.
//
// The tool learns the program's window once, from the server's events: the
// window's creation on the root by the program's client, then its own
// mapping, drawing and destruction. It asks about no window one at a time,
// so that over a slow link (ssh) its wait costs a few round trips.

#include "display_facts.h"
#include "failure.h"
#include "idle.h"
#include "judgements.h"
#include "programs.h"
#include "verdicts.h"

#include <X11/Xlib-xcb.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>
#include <xcb/res.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iomanip>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string_view>

using namespace harness;
using namespace std::chrono_literals;

namespace {

// How often the waits look at the program's process (whether it ended or
// was stopped) between the server's events.
constexpr Duration process_check_interval = 100ms;
// How long the program's window may stay unmapped once the program sits
// idle after making it, before the verdict says that nothing maps it: far
// more than a window manager takes, on top of a few of the link's round trips.
constexpr Duration map_bound = 2s;
constexpr int map_bound_round_trips = 20;
// How long a program whose window another client destroyed may take to end
// by itself before the tool ends it.
constexpr Duration end_without_window = 1s;
// How long the program's drawing may pause before the tool judges a first
// frame that is not whole yet as it is.
constexpr Duration drawing_stopped = 1s;
// No event says that a window manager has done placing a window it has
// shown (KWin moves it just after): the window is judged once neither it
// nor its frame has moved for this long, and at the latest this long after
// it was shown.
constexpr Duration placement_quiet = 150ms;
constexpr Duration placement_longest = 1s;
// Where the tool cannot follow the display, how long it waits for the
// program to fail at its start before it leaves it running unjudged.
constexpr Duration unwatched_start = 2s;

// The signals that would end a program started from the terminal.
constexpr int forwarded_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// The program's process group, once it runs, and how many signals went on to it.
volatile std::sig_atomic_t forwarded_to = 0;
volatile std::sig_atomic_t signals_forwarded = 0;

// Passes the signal on to the program as itself, and continues it, so that a
// stopped program gets it too. Before the program runs, the tool ends alone;
// at the second signal it ends too (the program, which dies with the tool,
// ends with it), so that a run always ends.
void forward(int signal)
{
    const pid_t group = forwarded_to;
    if (group <= 0) {
        std::_Exit(128 + signal);
    }
    ::kill(-group, signal);
    ::kill(-group, SIGCONT);
    signals_forwarded = signals_forwarded + 1;
    if (signals_forwarded > 1) {
        std::_Exit(128 + signal);
    }
}

sigset_t forwarded_set()
{
    sigset_t set;
    sigemptyset(&set);
    for (int signal : forwarded_signals) {
        sigaddset(&set, signal);
    }
    return set;
}

void forward_signals()
{
    struct sigaction action = {};
    action.sa_handler = forward;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int signal : forwarded_signals) {
        sigaction(signal, &action, nullptr);
    }
}

// Starts the program with the signals held until it is recorded, so that
// one that comes meanwhile goes on to it instead of ending the tool alone.
std::unique_ptr<Process> start_program(const Program &program)
{
    const sigset_t held = forwarded_set();
    sigset_t before;
    pthread_sigmask(SIG_BLOCK, &held, &before);
    std::unique_ptr<Process> process;
    try {
        process = std::make_unique<Process>(program.path, StartOptions{.passes_output_on = true});
    } catch (...) {
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
        throw;
    }
    forwarded_to = process->pid();
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return process;
}

constexpr char no_picture[] = "==> no picture: nothing of the screen could be read";

void say(const std::string &line)
{
    std::cout << line << std::endl;
}

int status_of(const ExitStatus &status)
{
    return status.exited ? status.code : 128 + status.signal;
}

// Whether the process is stopped (SIGSTOP, Ctrl+Z), as /proc tells.
bool stopped(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The state follows the name, which is in parentheses and may hold any character.
    const auto name_end = line.rfind(')');
    return name_end != std::string::npos && name_end + 2 < line.size() &&
           line[name_end + 2] == 'T';  // not 't': a tracer's stop (the leak sanitizer's, as a program ends)
}

// The clients on the server before the program started, and how the tool
// tells the program's own.
struct Clients {
    std::set<XID> earlier{};  // their resource bases, the tool's own among them
    XID mask = 0;             // the bits of an XID that number a client's resources
    // Whether the server names this tool's process for its client: then the
    // program's client is the one it names the program's process for; where
    // it does not (a client through ssh's forwarding), the first new one that
    // makes a top-level window.
    bool pids_told = false;
    Duration round_trip{};  // what the one round trip that told these took
};

xcb_res_query_client_ids_cookie_t ask_pid(xcb_connection_t *xcb, XID base)
{
    const xcb_res_client_id_spec_t query{static_cast<std::uint32_t>(base), XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
    return xcb_res_query_client_ids(xcb, 1, &query);
}

// One round trip: the list of clients, and the process of the tool's own, asked together.
Clients clients_before(xcb_connection_t *xcb)
{
    const xcb_setup_t *setup = xcb_get_setup(xcb);
    Clients clients{.mask = setup->resource_id_mask};
    const auto before = Clock::now();
    const auto list = xcb_res_query_clients(xcb);
    const auto own = ask_pid(xcb, setup->resource_id_base);
    if (auto *reply = xcb_res_query_clients_reply(xcb, list, nullptr); reply != nullptr) {
        for (auto it = xcb_res_query_clients_clients_iterator(reply); it.rem > 0; xcb_res_client_next(&it)) {
            clients.earlier.insert(it.data->resource_base);
        }
        free(reply);  // NOLINT(cppcoreguidelines-no-malloc): xcb's replies are malloc'd
    }
    auto *reply = xcb_res_query_client_ids_reply(xcb, own, nullptr);
    clients.round_trip = std::chrono::duration_cast<Duration>(Clock::now() - before);
    clients.pids_told = pid_of_reply(reply) == getpid();
    free(reply);  // NOLINT(cppcoreguidelines-no-malloc)
    clients.earlier.insert(setup->resource_id_base);
    return clients;
}

// What the tool has seen of the program's window, from the server's events.
struct Followed {
    Window window = None;
    Window parent = None;  // the root, or the window manager's frame
    bool mapped = false, parent_mapped = false;
    Size size{};  // as its creation and its configuration tell
    bool viewable = false;
    bool destroyed = false;
    Clock::time_point created{}, shown{}, drawn{};
    Clock::time_point placed{};  // when the window manager last moved or sized it, or its frame
};

// The server's events about the program's window, as they come, and the
// program's process: one program, one window, one connection.
struct Follower {
    const Connection &x;
    Process &process;
    const Program &program;
    Clients clients;
    Followed seen{};
    int damage_event = -1;
    // The client of the tool's own GL query, which connects while the program starts.
    const std::atomic<XID> *gl_client = nullptr;

    // Where the server names each client's process, that alone decides: a
    // client that left frees its number for the next, so the number of one
    // that was there before may be the program's. Elsewhere a client new
    // since the tool started, and not the tool's own.
    bool programs_client(XID base)
    {
        if (!clients.pids_told) {
            return clients.earlier.count(base) == 0 && (gl_client == nullptr || base != gl_client->load());
        }
        // Asked each time: a number's client may have left, and the program's come in its place.
        xcb_connection_t *xcb = XGetXCBConnection(x.display());
        auto *reply = xcb_res_query_client_ids_reply(xcb, ask_pid(xcb, base), nullptr);
        const bool program_s = pid_of_reply(reply) == process.pid();
        free(reply);  // NOLINT(cppcoreguidelines-no-malloc)
        return program_s;
    }

    void now_viewable()
    {
        if (!seen.viewable) {
            seen.viewable = true;
            seen.shown = Clock::now();
        }
    }

    // Its state now, where an event may have changed it: one request, about its window alone.
    void look_at_window()
    {
        XWindowAttributes attributes;
        if (!x.attributes(seen.window, &attributes)) {
            seen.destroyed = true;
            seen.viewable = false;
            return;
        }
        seen.mapped = attributes.map_state != IsUnmapped;
        if (attributes.map_state == IsViewable) {
            now_viewable();
        } else {
            seen.viewable = false;
        }
    }

    // Whether the window is viewable, from its own mapping and its frame's
    // where the window manager gave it one that sits on the root; else asked.
    void mapping_changed()
    {
        if (seen.mapped && (seen.parent == x.root() || seen.parent_mapped)) {
            now_viewable();
        } else if (seen.mapped || seen.parent_mapped) {
            look_at_window();  // a frame within a frame, or a mapping seen before it was asked for
        } else {
            seen.viewable = false;
        }
    }

    // The program's window: its own mapping and destruction wherever the
    // window manager puts it, and its drawing (each part drawn, so that
    // nothing is asked to take it away); then whatever came before these were asked for.
    void adopt(Window window, Window parent, Size size)
    {
        seen.window = window;
        seen.parent = parent;
        seen.size = size;
        seen.created = Clock::now();
        const ErrorTrap trap(x);
        XSelectInput(x.display(), seen.window, StructureNotifyMask);
        if (damage_event >= 0) {
            XDamageCreate(x.display(), seen.window, XDamageReportRawRectangles);
        }
        look_at_window();
    }

    // The windows that the program made before this connection heard the
    // root, as the bare connection heard of them (from before the program
    // started): once its round trip has brought all it was sent, it hears
    // no more.
    void take_early(xcb_connection_t *bare)
    {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(bare)).data->root;
        free(xcb_get_input_focus_reply(bare, xcb_get_input_focus(bare),
                                       nullptr));  // NOLINT(cppcoreguidelines-no-malloc)
        const std::uint32_t nothing = 0;
        xcb_change_window_attributes(bare, root, XCB_CW_EVENT_MASK, &nothing);
        xcb_flush(bare);
        while (xcb_generic_event_t *event = xcb_poll_for_event(bare)) {
            const auto *created = reinterpret_cast<const xcb_create_notify_event_t *>(event);
            if ((event->response_type & ~0x80) == XCB_CREATE_NOTIFY && seen.window == None && created->parent == root &&
                created->override_redirect == 0 && programs_client(created->window & ~clients.mask)) {
                // Where the window manager has put it since is for the server to say.
                adopt(created->window, None, {.width = created->width, .height = created->height});
            }
            free(event);  // NOLINT(cppcoreguidelines-no-malloc): xcb's events are malloc'd
        }
    }

    void take(const XEvent &event)
    {
        if (event.type == CreateNotify && seen.window == None && event.xcreatewindow.parent == x.root() &&
            event.xcreatewindow.override_redirect == False &&
            programs_client(event.xcreatewindow.window & ~clients.mask)) {
            adopt(event.xcreatewindow.window, x.root(),
                  {.width = static_cast<unsigned>(event.xcreatewindow.width),
                   .height = static_cast<unsigned>(event.xcreatewindow.height)});
        } else if (seen.window == None || seen.destroyed) {
            return;
        } else if (event.type == DestroyNotify && event.xdestroywindow.window == seen.window) {
            seen.destroyed = true;
            seen.viewable = false;
        } else if (event.type == ConfigureNotify && event.xconfigure.window == seen.window) {
            seen.size = {.width = static_cast<unsigned>(event.xconfigure.width),
                         .height = static_cast<unsigned>(event.xconfigure.height)};
            seen.placed = Clock::now();
        } else if (event.type == ConfigureNotify && event.xconfigure.window == seen.parent) {
            seen.placed = Clock::now();
        } else if (event.type == ReparentNotify && event.xreparent.window == seen.window) {
            seen.parent = event.xreparent.parent;
            seen.parent_mapped = false;
        } else if (event.type == MapNotify || event.type == UnmapNotify) {
            const Window which = event.type == MapNotify ? event.xmap.window : event.xunmap.window;
            if (which == seen.window) {
                seen.mapped = event.type == MapNotify;
            } else if (which == seen.parent) {
                seen.parent_mapped = event.type == MapNotify;
            } else if (!seen.mapped || seen.viewable) {
                return;  // another window: a frame around a frame is asked about
            }
            mapping_changed();
        } else if (damage_event >= 0 && event.type == damage_event + XDamageNotify) {
            seen.drawn = Clock::now();
        }
    }

    // Takes what the server has sent, waiting for it up to `longest`.
    void next(Duration longest)
    {
        Display *display = x.display();
        if (XEventsQueued(display, QueuedAfterFlush) == 0) {
            pollfd fd{ConnectionNumber(display), POLLIN, 0};
            poll(&fd, 1, static_cast<int>(std::max(longest, Duration::zero()).count()));
        }
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            take(event);
        }
    }
};

// How the program ended before it showed a window, in the words of the
// "did not start" verdict: "it ended before it showed a window, with exit status 1".
std::string did_not_start(const Program &program, Process &process)
{
    constexpr char seen[] = "it ended before it showed a window";
    const auto status = process.wait_exit(no_wait);
    if (!status) {
        return verdict::line(program.name, verdict::did_not_start, {{"seen", seen}});
    }
    std::ostringstream with;
    with << *status;
    return verdict::line(program.name, verdict::did_not_start_with_status, {{"seen", seen}, {"status", with.str()}});
}

// Whether the program's first frame has reached the server whole: for
// glwindow, the square's first and last pixels red wherever its viewport
// puts it (over ssh its drawing still crosses the link when the program
// itself sits idle); for transparent, which draws nothing, at once.
bool whole_frame(const Follower &follower)
{
    if (follower.program.first_frame != FirstFrame::red_square) {
        return true;
    }
    xcb_connection_t *xcb = XGetXCBConnection(follower.x.display());
    // Every pixel asked at once: one round trip. Errors (the window gone) come back with the replies.
    std::vector<xcb_get_image_cookie_t> asked;
    for (const auto &place : square_places(follower.program.size, follower.seen.size, Sizing::by_window_manager)) {
        for (const Point corner :
             {Point{.x = place.box.left, .y = place.box.top}, Point{.x = place.box.right, .y = place.box.bottom}}) {
            asked.push_back(
                xcb_get_image(xcb, XCB_IMAGE_FORMAT_Z_PIXMAP, static_cast<xcb_drawable_t>(follower.seen.window),
                              static_cast<std::int16_t>(corner.x), static_cast<std::int16_t>(corner.y), 1, 1, ~0u));
        }
    }
    std::vector<bool> red_at;
    for (const auto cookie : asked) {
        xcb_generic_error_t *error = nullptr;
        xcb_get_image_reply_t *reply = xcb_get_image_reply(xcb, cookie, &error);
        bool is_red = false;
        // A pixel of 32 bits in the server's byte order, as a depth-24 TrueColor window holds it.
        if (reply != nullptr && reply->depth == 24 && xcb_get_image_data_length(reply) == 4) {
            const std::uint8_t *bytes = xcb_get_image_data(reply);
            const bool msb_first = xcb_get_setup(xcb)->image_byte_order == XCB_IMAGE_ORDER_MSB_FIRST;
            std::uint32_t value = 0;
            for (int i = 0; i < 4; ++i) {
                value |= static_cast<std::uint32_t>(bytes[msb_first ? 3 - i : i]) << (8 * i);
            }
            is_red = (value & 0xffffff) == red;
        }
        red_at.push_back(is_red);
        free(reply);  // NOLINT(cppcoreguidelines-no-malloc): xcb's replies are malloc'd
        free(error);  // NOLINT(cppcoreguidelines-no-malloc)
    }
    for (std::size_t i = 0; i + 1 < red_at.size(); i += 2) {
        if (red_at[i] && red_at[i + 1]) {
            return true;
        }
    }
    return false;
}

// Waits, on its drawing, for the program's first frame to be whole, or for
// its drawing to stop (a frame that stays wrong is for the judgement to tell).
void wait_whole_frame(Follower &follower)
{
    while (follower.seen.viewable && follower.process.running() && !whole_frame(follower)) {
        const auto drawn = follower.seen.drawn;
        const auto quiet_until = Clock::now() + drawing_stopped;
        while (follower.seen.drawn == drawn && Clock::now() < quiet_until) {
            follower.next(std::chrono::duration_cast<Duration>(quiet_until - Clock::now()));
        }
        if (follower.seen.drawn == drawn) {
            return;
        }
    }
}

// Waits for the window manager to have placed the window: neither it nor
// its frame moved for placement_quiet, within placement_longest.
void wait_placed(Follower &follower)
{
    const auto latest = follower.seen.shown + placement_longest;
    while (follower.seen.viewable && Clock::now() < latest) {
        const auto quiet_from = std::max(follower.seen.shown, follower.seen.placed) + placement_quiet;
        if (Clock::now() >= quiet_from) {
            return;
        }
        follower.next(std::chrono::duration_cast<Duration>(std::min(quiet_from, latest) - Clock::now()));
    }
}

// The program's window once it is viewable, and the program has handled what
// the server sent it (its first exposure) and sits idle; what was seen
// instead, at once where it ended: the "did not start", "cannot judge" or
// "no window shown" verdict's line.
std::optional<std::string> shown_window(Follower &follower)
{
    const Connection &x = follower.x;
    Process &process = follower.process;
    const Program &program = follower.program;
    const Followed &seen = follower.seen;
    const auto started = Clock::now();
    const auto bound = map_bound + map_bound_round_trips * follower.clients.round_trip;
    while (true) {
        // Looked at before the events, so that they hold all that the process did.
        const bool ended = !process.running();
        follower.next(Duration::zero());
        if (seen.viewable) {
            if (stopped(process.pid())) {
                return verdict::line(program.name, verdict::stopped_before, {{"before", "its first frame"}});
            }
            // A square already whole shows that glwindow has drawn its frame: no need to see it idle.
            const bool drawn = program.first_frame == FirstFrame::red_square && whole_frame(follower);
            if (auto idle = drawn ? holds() : wait_idle(process, x.display()); !idle) {
                // Ended once its window was shown (its user closed it at once): nothing to judge.
                return process.running() ? verdict::line(program.name, verdict::never_settled, {{"seen", idle.seen()}})
                                         : verdict::line(program.name, verdict::window_gone);
            }
            wait_whole_frame(follower);
            wait_placed(follower);
            follower.next(Duration::zero());
            if (seen.viewable && !stopped(process.pid())) {
                return std::nullopt;
            }
            continue;
        }
        if (ended) {
            return did_not_start(program, process);
        }
        if (seen.destroyed) {
            return verdict::line(program.name, verdict::destroyed_before_shown);
        }
        if (stopped(process.pid())) {
            return verdict::line(program.name, verdict::stopped_before, {{"before", "it showed a window"}});
        }
        const auto now = Clock::now();
        if (seen.window != None && now - seen.created > bound && wait_idle(process, x.display(), probe_timeout)) {
            follower.next(Duration::zero());
            if (!seen.viewable && !seen.destroyed && !stopped(process.pid())) {
                return verdict::line(program.name, verdict::never_mapped);
            }
        }
        if (now - started > default_timeout) {
            return verdict::line(
                program.name, verdict::no_window_in_time,
                {{"what", seen.window == None ? "it made no window" : "its window was not shown"},
                 {"seconds",
                  std::to_string(std::chrono::duration_cast<std::chrono::seconds>(default_timeout).count())}});
        }
        follower.next(process_check_interval);
    }
}

// How many times a judgement that the window's move spoilt is made again.
constexpr int judgements_after_a_move = 3;

// Whether the verdict is that the window moved or was resized while it was judged.
bool moved_while_judged(const std::string &line, const std::string &program)
{
    return line == verdict::line(program, verdict::window_changed, {{"how", "moved or was resized"}});
}

// When the first frame came, by the program's own doing: the window shown,
// and the last drawing in it before the program sat idle.
void report_first_frame(const Follower &follower, Clock::time_point started)
{
    const auto frame = std::max(follower.seen.shown, follower.seen.drawn);
    const std::chrono::duration<double> after = frame - started;
    std::ostringstream line;
    line << "==> " << follower.program.name << "'s first frame came " << std::fixed << std::setprecision(2)
         << after.count() << " s after its start";
    say(line.str());
}

// GL as a context of the tool's own sees it, asked on a connection of its
// own while the program starts, so that its round trips overlap the
// program's; `client` tells the connection's client, for the follower to
// pass by. The connection stays open with the answer, so that no other
// client takes its number while the tool follows the program's.
struct GlAnswer {
    std::unique_ptr<Connection> connection{};
    verdict::GlSeen seen{};
};
std::future<GlAnswer> gl_meanwhile(const std::string &display_name, std::atomic<XID> *client)
{
    return std::async(std::launch::async, [display_name, client] {
        GlAnswer answer;
        try {
            answer.connection = std::make_unique<Connection>(display_name);
            client->store(xcb_get_setup(XGetXCBConnection(answer.connection->display()))->resource_id_base);
            answer.seen = verdict::query_gl(*answer.connection);
        } catch (const Failure &) {
            answer.seen = {};
        }
        return answer;
    });
}

void judge(Follower &follower, std::future<GlAnswer> &gl, const std::string &picture, Clock::time_point started)
{
    const auto &program = follower.program;
    if (const auto not_shown = shown_window(follower)) {
        say(*not_shown);
        return;
    }
    report_first_frame(follower, started);
    const auto &x = follower.x;
    const Window window = follower.seen.window;
    const verdict::GlSeen seen_gl = &program == &glwindow() ? gl.get().seen : verdict::GlSeen{};
    const auto judge_once = [&] {
        return &program == &glwindow() ? verdict::judge_glwindow(x, window, seen_gl)
                                       : verdict::judge_transparent(x, window);
    };
    // A window manager may still be placing the window as it is judged: a
    // judgement that the window's move spoilt is made again where it went,
    // a few times, while the window lives. One closed or unmapped is said so.
    auto judgement = judge_once();
    for (int again = 0; again < judgements_after_a_move && moved_while_judged(judgement.line, program.name) &&
                        follower.process.running();
         ++again) {
        judgement = judge_once();
    }
    say(judgement.line);
    if (judgement.picture) {
        write_png(*judgement.picture, picture);
        say("==> the picture of what was judged: " + picture);
    } else {
        say(no_picture);
    }
}

// Waits for the program to end, however long its user keeps it; where
// another client destroys its window meanwhile and it runs on without one,
// which its user can no longer close, the tool ends it.
ExitStatus wait_for_end(Follower *follower, Process &process)
{
    std::optional<Clock::time_point> window_gone;
    while (true) {
        if (const auto status = process.wait_exit(follower != nullptr ? process_check_interval : 24h)) {
            return *status;
        }
        if (follower == nullptr) {
            continue;
        }
        follower->next(Duration::zero());
        if (follower->seen.destroyed && !window_gone) {
            window_gone = Clock::now();
        }
        if (window_gone && Clock::now() - *window_gone > end_without_window) {
            say("==> " + follower->program.name + "'s window was destroyed, by another client, and " +
                follower->program.name + " runs on without one: the tool ends it");
            process.stop();
            window_gone.reset();
            follower = nullptr;
        }
    }
}

// A bare connection, through which the tool learns the server's clients
// before the program starts, in three round trips, and hears of the windows
// made until the judging's connection, which costs more and is made while
// the program starts, hears of them itself. It stays open while the tool
// runs (a server may reset when its last client goes).
struct Bare {
    xcb_connection_t *xcb = nullptr;
    Bare(const Bare &) = delete;
    Bare &operator=(const Bare &) = delete;
    explicit Bare(const std::string &display_name) : xcb(xcb_connect(display_name.c_str(), nullptr)) {}
    ~Bare() { xcb_disconnect(xcb); }
};

// Where the tool cannot follow the display, the verdict that says why: it
// cannot connect, or the server offers it neither X-Resource nor XFIXES,
// through which it tells the program's client and follows the server.
std::string why_not_followed(const Program &program, const std::string &display_name, xcb_connection_t *xcb)
{
    if (xcb_connection_has_error(xcb) != 0) {
        return verdict::line(program.name, verdict::tool_cannot_connect, {{"display", display_name}});
    }
    std::string missing;
    const std::string names[] = {"X-Resource", "XFIXES"};
    std::vector<xcb_query_extension_cookie_t> asked;
    for (const auto &name : names) {
        asked.push_back(xcb_query_extension(xcb, static_cast<std::uint16_t>(name.size()), name.c_str()));
    }
    for (std::size_t i = 0; i < asked.size(); ++i) {
        auto *reply = xcb_query_extension_reply(xcb, asked[i], nullptr);
        if (reply == nullptr || reply->present == 0) {
            missing += (missing.empty() ? "" : " and ") + names[i];
        }
        free(reply);  // NOLINT(cppcoreguidelines-no-malloc): xcb's replies are malloc'd
    }
    return missing.empty() ? "" : verdict::line(program.name, verdict::windows_hidden, {{"missing", missing}});
}

int run(const Program &program, const std::string &picture)
{
    const char *display = std::getenv("DISPLAY");
    const std::string display_name = display != nullptr ? display : "";
    const Bare bare(display_name);
    const std::string why_not = why_not_followed(program, display_name, bare.xcb);
    if (why_not.empty()) {
        // Top-level windows created from now on, with the clients' query's round trip.
        const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(bare.xcb, xcb_setup_roots_iterator(xcb_get_setup(bare.xcb)).data->root,
                                     XCB_CW_EVENT_MASK, &mask);
    }
    const auto clients = why_not.empty() ? clients_before(bare.xcb) : Clients{};
    std::atomic<XID> gl_client{0};
    std::future<GlAnswer> gl;
    // The judging's connection; it stays open while the program runs, its
    // windows all destroyed. It is made as the program starts: what the
    // program does meanwhile, the bare connection hears.
    std::unique_ptr<Connection> x;
    const auto started = Clock::now();
    const auto process = start_program(program);
    if (why_not.empty()) {
        if (&program == &glwindow()) {
            gl = gl_meanwhile(display_name, &gl_client);
        }
        x = std::make_unique<Connection>(display_name);
    }
    std::optional<Follower> follower;
    if (x) {
        follower.emplace(Follower{.x = *x, .process = *process, .program = program, .clients = clients});
        follower->clients.earlier.insert(xcb_get_setup(XGetXCBConnection(x->display()))->resource_id_base);
        follower->gl_client = &gl_client;
        int error_base = 0;
        if (XDamageQueryExtension(x->display(), &follower->damage_event, &error_base) == False) {
            follower->damage_event = -1;
        }
        follower->take_early(bare.xcb);
        judge(*follower, gl, picture, started);
        for (const auto &error : x->unexpected_errors()) {
            say("==> an X error that the judging did not expect: " + error);
        }
        // From now on, the program's window alone.
        XSelectInput(x->display(), x->root(), NoEventMask);
        x->sync();
    } else if (const auto status = process->wait_exit(unwatched_start)) {
        say(did_not_start(program, *process));
        return status_of(*status);
    } else {
        say(why_not);
        say(no_picture);
    }
    if (process->running()) {
        say("==> " + program.name + " runs on: end it as you would (" +
            (program.quit_key.empty() ? "" : program.quit_key + " or ") + "its close button)");
    }
    return status_of(wait_for_end(follower ? &*follower : nullptr, *process));
}

}  // namespace

int main(int argc, char *argv[])
{
    const std::string name = argc == 3 ? argv[1] : "";
    if (name != "glwindow" && name != "transparent") {
        std::cerr << "usage: verdict glwindow|transparent PICTURE.png (on the display that DISPLAY names)\n";
        return 2;
    }
    if (std::getenv("DISPLAY") == nullptr) {
        std::cerr << "verdict: DISPLAY is not set\n";
        return 2;
    }
    XInitThreads();  // the GL query's connection lives in a thread of its own
    forward_signals();
    try {
        return run(name == "glwindow" ? glwindow() : transparent(), argv[2]);
    } catch (const std::exception &error) {
        std::cerr << "verdict: " << error.what() << "\n";
        return 1;
    }
}
