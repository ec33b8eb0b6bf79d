// The remote display: start-up over a slow link. Each program reaches a
// private Xvfb over TCP, straight or through xdelay, which holds every chunk
// for half the round trip in each direction. The desktop's own connection,
// on the server's local socket, watches for the program's first frame, and
// stays for the whole run: Xvfb resets when its last client leaves, and a
// delayed close could race the next start. xdelay counts what each program
// waited for.
//
// Xvfb has no option to listen on one address only: -listen tcp binds every
// address. The benchmark's network namespace (isolation.cpp) has loopback
// alone, so that is all it can bind. Clients reach the server with the
// desktop's cookie in XAUTHORITY, as any X client does; without it the
// server refuses them, which is checked first.

#include "remote.h"
#include "failure.h"

#include "desktop.h"
#include "isolation.h"
#include "measure.h"
#include "programs.h"
#include "tool_paths.h"
#include "xdelay/report.h"

#include <signal.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>

using namespace harness;

namespace bench {

namespace {

// How the programs reach the server: straight over TCP, or through xdelay.
struct Link {
    std::string name;
    double rtt_ms;
    bool proxied;
};

// One start of a program, with what xdelay counted for its connections
// (through xdelay only).
struct Sample {
    double first_frame_ms = NAN;
    std::optional<xdelay::Counts> counts;
};

// xdelay in front of the server, on a loopback port of its own choosing.
struct Proxy {
    std::unique_ptr<Process> process;
    int port = 0;
    int snapshots = 0;
    int last_seen = 0;  // the highest connection number in its reports so far
};

int display_number(const Desktop &desktop)
{
    return std::stoi(desktop.name().substr(1));
}

Proxy start_proxy(const Desktop &desktop, double rtt_ms)
{
    Proxy proxy;
    std::ostringstream rtt;
    rtt << rtt_ms;
    proxy.process = std::make_unique<Process>(
        tools::xdelay,
        StartOptions{.args = {"--rtt", rtt.str(), "--display", std::to_string(display_number(desktop))}});
    auto started = [&] { return proxy.process->out().find('\n') != std::string::npos; };
    if (!wait_until([&] { return started() || !proxy.process->running(); }) || !started()) {
        fail("xdelay did not start: " + proxy.process->err());
    }
    proxy.port = std::stoi(proxy.process->out());
    return proxy;
}

// Asks xdelay for the counts of its open connections, and adds up those of
// the connections it accepted since the last time: the program's.
xdelay::Counts snapshot(Proxy &proxy)
{
    proxy.process->kill(SIGUSR1);
    const int wanted = ++proxy.snapshots;
    auto snapshots = [&] {
        const auto lines = lines_of(proxy.process->out());
        return static_cast<int>(std::count(lines.begin(), lines.end(), xdelay::snapshot_line));
    };
    if (!wait_until([&] { return snapshots() >= wanted; })) {
        fail("xdelay did not report its connections: " + proxy.process->err());
    }
    xdelay::Counts counts;
    int seen = 0, max_id = proxy.last_seen;
    for (const auto &line : lines_of(proxy.process->out())) {
        if (line == xdelay::snapshot_line) {
            ++seen;
            continue;
        }
        const auto report = xdelay::parse_report(line);
        if (!report) {
            continue;
        }
        if (seen == wanted - 1 && report->state == "open" && report->connection > proxy.last_seen) {
            counts += report->counts;
        }
        max_id = std::max(max_id, report->connection);
    }
    proxy.last_seen = max_id;
    return counts;
}

// The display name through which the programs reach the server over a link.
std::string link_display(const Desktop &desktop, const Link &link, const Proxy &proxy)
{
    return "127.0.0.1:" + std::to_string(link.proxied ? proxy.port - 6000 : display_number(desktop));
}

// The round trip a client sees over the link: the times of 40 XSyncs, after
// 5 that warm the connection up. Their median is the figure: a moment's load
// moves a few of them, not it.
Summary measured_round_trip(const Desktop &desktop, const std::string &display_name)
{
    constexpr int warm_up = 5, timed = 40;
    const Connection link(display_name, desktop.cookie());
    std::vector<double> times;
    for (int i = 0; i < warm_up + timed; ++i) {
        const auto start = Clock::now();
        link.sync();
        if (i >= warm_up) {
            times.push_back(milliseconds_since(start));
        }
    }
    return summarise(times);
}

// Whether the server refuses a client over TCP that lacks the cookie: glwindow
// started without it must end at once, having shown nothing.
bool refuses_strangers(const Desktop &desktop)
{
    auto stranger = desktop.start(
        glwindow().path,
        {.env = {{"DISPLAY", "127.0.0.1:" + std::to_string(display_number(desktop))}, {"XAUTHORITY", "/dev/null"}}});
    const auto status = stranger->wait_exit();
    return status && *status != exited_with(0) && desktop.x().top_levels().empty();
}

// One start of a program over the link: the time to its first frame, and
// what the proxy counted until then.
Sample start_once(const Desktop &desktop, const Link &link, Proxy &proxy, const Program &program)
{
    const Connection &x = desktop.x();
    const auto before_list = x.top_levels();
    const std::set<Window> before(before_list.begin(), before_list.end());
    // Over TCP the server cannot tell a client's process: the program's
    // windows are the top-level ones that were not there before it started.
    auto new_windows = [&] {
        std::vector<Window> windows;
        for (Window window : x.top_levels()) {
            if (before.count(window) == 0) {
                windows.push_back(window);
            }
        }
        return windows;
    };
    Sample sample;
    const auto start = Clock::now();
    auto process = desktop.start(program.path, {.env = {{"DISPLAY", link_display(desktop, link, proxy)},
                                                        {"XAUTHORITY", desktop.authority_file()}}});
    Window window = None;
    try {
        window = first_frame(x, *process, new_windows, program);
    } catch (const std::exception &error) {
        fail(std::string(error.what()) + " over " + link.name + "; it wrote: " + process->err());
    }
    sample.first_frame_ms = milliseconds_since(start);
    if (link.proxied) {
        sample.counts = snapshot(proxy);
    }
    process->stop();
    // The server learns of the end over the link: the next start waits until the window is gone.
    if (!x.wait_for([&] { return !x.window_exists(window); })) {
        fail(program.name + "'s window outlived it");
    }
    return sample;
}

// The least-squares slope of y against x.
double slope(const std::vector<std::pair<double, double>> &points)
{
    double mx = 0, my = 0;
    for (const auto &[x, y] : points) {
        mx += x;
        my += y;
    }
    mx /= static_cast<double>(points.size());
    my /= static_cast<double>(points.size());
    double sxy = 0, sxx = 0;
    for (const auto &[x, y] : points) {
        sxy += (x - mx) * (y - my);
        sxx += (x - mx) * (x - mx);
    }
    return sxx > 0 ? sxy / sxx : NAN;
}

std::string yes_no(bool value)
{
    return value ? "yes" : "NO";
}

// Whether every address listens on loopback alone: only loopback in the
// network, and xdelay on 127.0.0.1; and what was seen.
struct LoopbackCheck {
    bool holds = false;
    std::string text;  // "yes: the network's interfaces are lo; ..."
};

LoopbackCheck loopback_check(const std::map<std::string, Proxy> &proxies)
{
    const auto interfaces = network_interfaces();
    const auto listeners = tcp_listeners();
    bool proxies_on_loopback = true;
    for (const auto &[name, proxy] : proxies) {
        if (proxy.process) {
            proxies_on_loopback = proxies_on_loopback && std::count(listeners.begin(), listeners.end(),
                                                                    "127.0.0.1:" + std::to_string(proxy.port)) == 1;
        }
    }
    std::string listed;
    for (const auto &listener : listeners) {
        listed += (listed.empty() ? "" : ", ") + listener;
    }
    const bool holds = interfaces == std::vector<std::string>{"lo"} && proxies_on_loopback;
    return LoopbackCheck{
        .holds = holds,
        .text = yes_no(holds) + ": the network's interfaces are " +
                (interfaces.empty() ? "none" : interfaces.front() + (interfaces.size() > 1 ? " and more" : "")) +
                "; xdelay listens on 127.0.0.1 " + (proxies_on_loopback ? "only" : "NOT only") +
                "; TCP listeners: " + listed};
}

// --- Calibrating -----------------------------------------------------------------

// The mark on the figures taken over a link that was slower than asked.
constexpr char slow_mark[] = "†";

// What the links give before any program runs over them: xdelay in front of
// the server for each proxied link, and an XSync through each.
struct Calibration {
    std::map<std::string, Proxy> proxies;  // by the link's name; without a process for direct TCP
    double direct_sync = NAN;              // an XSync over direct TCP
    double proxy_adds = NAN;               // what xdelay at 0 ms adds to an XSync
    // The links slower than asked, by name, with what was seen: a busy
    // machine makes them so, and their figures are marked.
    std::map<std::string, std::string> slow;
    std::vector<std::string> faults;  // links faster than asked: xdelay let bytes through early
    std::string table;                // the links' table in Markdown
};

// How far over what was asked an XSync through a proxied link may run
// before the link counts as slow: at 0 ms, a millisecond over direct TCP;
// else 10% or 2 ms, whichever is more, over the round trip. An XSync through
// xdelay runs up to about a millisecond over the asked round trip, at 10 ms
// and at 50 ms alike: at 10 ms a 10% margin leaves no room for that.
double allowance(const Link &link)
{
    return link.rtt_ms == 0 ? 1.0 : std::max(0.1 * link.rtt_ms, 2.0);
}

// What an XSync through a proxied link came to, in words.
std::string seen_through(const Link &link, const Summary &sync, double direct_sync)
{
    return "an XSync through it took " + number(sync.median, 3) + " ms (the fastest " + number(sync.min, 3) +
           (link.rtt_ms == 0 ? ") against " + number(direct_sync, 3) + " ms over direct TCP"
                             : ") for the " + number(link.rtt_ms) + " ms asked");
}

// Whether an XSync through a proxied link ran over what was asked; if so
// the link counts as slow, with what was seen first (`when` says when).
bool note_if_slow(const Link &link, const Summary &sync, const std::string &when, Calibration &calibration)
{
    const double asked = link.rtt_ms == 0 ? calibration.direct_sync : link.rtt_ms;
    if (sync.median <= asked + allowance(link)) {
        return false;
    }
    calibration.slow.emplace(link.name, when + seen_through(link, sync, calibration.direct_sync));
    return true;
}

// The check of a proxied link's round trip against what was asked. Slower
// is the machine's load, and is reported; faster than a round trip that
// xdelay holds back cannot come from load, and is xdelay's fault.
std::string check_round_trip(const Link &link, const Summary &sync, Calibration &calibration)
{
    const bool slow = note_if_slow(link, sync, "", calibration);
    const std::string marked = std::string("its figures are marked ") + slow_mark;
    if (link.rtt_ms == 0) {
        calibration.proxy_adds = sync.median - calibration.direct_sync;
        return "adds " + number(calibration.proxy_adds, 3) + " ms to a round trip" +
               (slow ? ", over a millisecond: " + marked : "");
    }
    if (slow) {
        return "within 10% or 2 ms: NO, slower: " + marked;
    }
    if (sync.median < link.rtt_ms - allowance(link)) {
        calibration.faults.push_back("xdelay at " + link.name + " passes bytes on before their time: " +
                                     seen_through(link, sync, calibration.direct_sync));
        return "within 10% or 2 ms: NO, faster";
    }
    return "within 10% or 2 ms: yes";
}

// Starts xdelay for each proxied link and times an XSync through every link.
Calibration calibrate(const Desktop &desktop, const std::vector<Link> &links)
{
    Calibration calibration;
    std::ostringstream table;
    table << "| link | round trip asked (ms) | XSync through it, median (ms) | check |\n|---|---|---|---|\n";
    for (const auto &link : links) {
        Proxy &proxy = calibration.proxies[link.name];
        if (link.proxied) {
            proxy = start_proxy(desktop, link.rtt_ms);
        }
        const Summary sync = measured_round_trip(desktop, link_display(desktop, link, proxy));
        std::string check = "—";
        if (!link.proxied) {
            calibration.direct_sync = sync.median;
        } else {
            check = check_round_trip(link, sync, calibration);
        }
        table << "| " << link.name << " | " << number(link.rtt_ms) << " | " << number(sync.median, 3) << " | " << check
              << " |\n";
        std::cerr << "==> " << link.name << ": XSync takes " << number(sync.median, 3) << " ms (the fastest "
                  << number(sync.min, 3) << ")\n";
    }
    calibration.table = table.str();
    return calibration;
}

// Times an XSync through each proxied link again once the programs have run
// over it, so that a link that the load slowed meanwhile is marked too; the
// sentence that says what it took, for beneath the links' table.
std::string recheck(const Desktop &desktop, const std::vector<Link> &measured, Calibration &calibration)
{
    std::string sentence;
    for (const auto &link : measured) {
        if (!link.proxied) {
            continue;
        }
        const Summary sync = measured_round_trip(desktop, link_display(desktop, link, calibration.proxies[link.name]));
        const bool slow = note_if_slow(link, sync, "after the runs, ", calibration);
        sentence.append(sentence.empty() ? "After the runs an XSync through xdelay took " : "; ")
            .append(number(sync.median, 3))
            .append(" ms at ")
            .append(number(link.rtt_ms))
            .append(" ms")
            .append(slow ? std::string(", slower than asked (marked ") + slow_mark + ")" : "");
        std::cerr << "==> " << link.name << ", after the runs: XSync takes " << number(sync.median, 3)
                  << " ms (the fastest " << number(sync.min, 3) << ")\n";
    }
    return sentence.empty() ? "" : "\n" + sentence + ".\n";
}

// --- Running ---------------------------------------------------------------------

using Samples = std::map<std::string, std::map<std::string, std::vector<Sample>>>;  // by link, then program

// Starts every program `runs` times over each link. Runs go round the
// programs, so that what else the machine does falls on all of them alike.
Samples run_programs(const Desktop &desktop, const std::vector<Link> &links, const std::vector<Program> &programs,
                     int runs, std::map<std::string, Proxy> &proxies)
{
    Samples samples;
    for (const auto &link : links) {
        for (int run = 0; run < runs; ++run) {
            for (const auto &program : programs) {
                std::cerr << "==> " << link.name << ", run " << run + 1 << ": " << program.name << "\n";
                samples[link.name][program.name].push_back(start_once(desktop, link, proxies[link.name], program));
            }
        }
    }
    return samples;
}

// --- Tables ----------------------------------------------------------------------

// What the table gives of one program: its median over each link, its
// slope against the round trip, and the replies it waited for.
struct Figures {
    std::map<std::string, double> medians;  // by link
    double slope = NAN;                     // NaN over one round trip alone
    double replies = NAN;                   // at the longest round trip
};

// One of xdelay's counts over the samples.
std::vector<double> counts_of(const std::vector<Sample> &samples, std::uint64_t xdelay::Counts::*count)
{
    std::vector<double> values;
    values.reserve(samples.size());
    for (const auto &sample : samples) {
        values.push_back(static_cast<double>(sample.counts.value().*count));  // through xdelay: counted
    }
    return values;
}

// What the programs' table is made of: the links, the programs, what their
// runs gave, and the links that were slower than asked (by name).
struct Runs {
    const std::vector<Link> &links;
    const std::vector<Program> &programs;
    const Samples &samples;
    const std::map<std::string, std::string> &slow;
};

// A program's row of the table; its figures go to `figures`. A slope fitted
// to a link slower than asked is marked with it.
std::string program_row(const Program &program, const Runs &runs, Figures &figures)
{
    const std::vector<Link> &links = runs.links;
    const Samples &samples = runs.samples;
    std::ostringstream row;
    row << "| " << program.name << " |";
    std::vector<std::pair<double, double>> points;
    bool fitted_to_slow = false;
    for (const auto &link : links) {
        std::vector<double> times;
        for (const auto &sample : samples.at(link.name).at(program.name)) {
            times.push_back(sample.first_frame_ms);
        }
        const Summary summary = summarise(times);
        row << " " << median_and_range(summary) << " |";
        figures.medians[link.name] = summary.median;
        // The fit takes the round trip of 0 from direct TCP, not from xdelay at 0.
        if (!link.proxied || link.rtt_ms > 0) {
            points.emplace_back(link.rtt_ms, summary.median);
            fitted_to_slow = fitted_to_slow || runs.slow.count(link.name) != 0;
        }
    }
    // The counts are those at the longest round trip, where a client is
    // most surely blocked when it waits.
    const std::vector<Sample> &at_longest = samples.at(links.back().name).at(program.name);
    const Summary replies = summarise(counts_of(at_longest, &xdelay::Counts::replies));
    const Summary errors = summarise(counts_of(at_longest, &xdelay::Counts::errors));
    figures.slope = points.size() > 1 ? slope(points) : NAN;
    figures.replies = replies.median;
    row << " "
        << (std::isnan(figures.slope) ? "—"
                                      : number(figures.slope, 1) + (fitted_to_slow ? std::string(" ") + slow_mark : ""))
        << " | " << median_and_range(summarise(counts_of(at_longest, &xdelay::Counts::waits))) << " | "
        << median_and_range(replies);
    if (errors.max > 0) {
        row << " (errors: " << median_and_range(errors) << ")";
    }
    row << " |\n";
    return row.str();
}

// The programs' table in Markdown, with what it means; each program's
// figures go to `figures`. The links slower than asked are marked, and said
// how slow beneath.
std::string program_table(const Runs &runs, std::map<std::string, Figures> &figures)
{
    const std::vector<Link> &links = runs.links;
    const Link &counted = links.back();
    std::ostringstream markdown;
    markdown << "\n| program |";
    for (const auto &link : links) {
        markdown << " " << link.name << (runs.slow.count(link.name) != 0 ? std::string(" ") + slow_mark : "") << " |";
    }
    markdown << " slope (round trips) | waits at " << counted.name << " | replies at " << counted.name << " |\n|---|";
    for (size_t i = 0; i < links.size() + 3; ++i) {
        markdown << "---|";
    }
    markdown << "\n";
    for (const auto &program : runs.programs) {
        markdown << program_row(program, runs, figures[program.name]);
    }
    for (const auto &link : links) {
        if (auto slow = runs.slow.find(link.name); slow != runs.slow.end()) {
            markdown << "\n"
                     << slow_mark << " " << link.name << ", slower than asked: " << slow->second
                     << ". A busy machine keeps the proxy waiting, and the times at that link include the wait.\n";
        }
    }
    markdown << "\nThe slope is the least-squares fit of the medians against the round trip, direct TCP standing for "
             << "0: the round trips paid one after another. Waits and replies are what xdelay "
             << "counted until the first frame: a wait is a time the program, having sent, sent nothing more until "
             << "the server's bytes reached it; replies that a program collects together cost one wait. Errors "
             << "are counted apart: the server sends them unasked, and a program that checks for one waits for "
             << "the reply to a later request.\n\n";
    return markdown.str();
}

// --- Checks ----------------------------------------------------------------------

// What the checks found before and after the runs.
struct Checked {
    const Figures &glwindow;
    const Calibration &calibration;
    bool refused;                   // a client without the cookie
    const LoopbackCheck &loopback;  // loopback_check()
};

// The lists of checks: those of time, which the machine's load moves, are
// stated; those of what the programs do decide the exit status. The list of
// the latter ends the section, for the benchmark to add to.
std::string checks(const Checked &checked)
{
    std::ostringstream markdown;
    markdown << "Checks of time, stated, not enforced (the machine's load moves them):\n\n"
             << "- glwindow's slope within one round trip of its replies until the first frame: ";
    const double glwindow_slope = checked.glwindow.slope, glwindow_replies = checked.glwindow.replies;
    if (std::isnan(glwindow_slope)) {
        markdown << "not measured (one round trip only)\n";
    } else {
        markdown << yes_no(std::fabs(glwindow_slope - glwindow_replies) <= 1) << " (slope " << number(glwindow_slope, 1)
                 << ", replies " << number(glwindow_replies) << ")\n";
    }
    const double proxy_adds = checked.calibration.proxy_adds;
    markdown << "- xdelay at 0 ms adds no more than a millisecond to a round trip: " << yes_no(proxy_adds <= 1) << " ("
             << number(proxy_adds, 3) << " ms to an XSync)\n"
             << "- xdelay's round trips within 10% (or 2 ms) of what was asked: ";
    const auto &slow = checked.calibration.slow;
    if (slow.empty() && checked.calibration.faults.empty()) {
        markdown << "yes\n";
    } else {
        std::string slower;
        for (const auto &[link, seen] : slow) {
            slower.append(slower.empty() ? " slower: " : ", ").append(link);
        }
        markdown << "NO:" << slower << (slower.empty() ? "" : std::string(" (figures marked ") + slow_mark + ")")
                 << (checked.calibration.faults.empty() ? "" : "; faster than asked, which fails the run") << "\n";
    }
    markdown << "\nChecks that decide the exit status:\n\n"
             << "- a client without the cookie is refused: " << yes_no(checked.refused) << "\n"
             << "- only loopback addresses: " << checked.loopback.text << "\n";
    return markdown.str();
}

// --- The chart -------------------------------------------------------------------

// The medians as remote.dat, one row a round trip, one column a program
// (xdelay at 0 ms left out: direct TCP stands for 0), and remote.png drawn
// from it with the checked-in script.
bool chart(const std::filesystem::path &out, const std::vector<Program> &programs, const std::vector<Link> &links,
           const std::map<std::string, Figures> &figures)
{
    std::filesystem::create_directories(out);
    std::ofstream data(out / "remote.dat");
    data << "rtt";
    for (const auto &program : programs) {
        data << " \"" << program.name << "\"";
    }
    data << "\n";
    for (const auto &link : links) {
        if (link.proxied && link.rtt_ms == 0) {
            continue;
        }
        data << link.rtt_ms;
        for (const auto &program : programs) {
            data << " " << figures.at(program.name).medians.at(link.name);
        }
        data << "\n";
    }
    data.close();
    return plot(tools::remote_gnuplot_script, "data='" + (out / "remote.dat").string() + "'; output='" +
                                                  (out / "remote.png").string() +
                                                  "'; programs=" + std::to_string(programs.size()));
}

// The section's heading and what it measures.
std::string introduction(int runs, bool quick)
{
    std::ostringstream markdown;
    markdown << "\n## Remote display: start-up over a slow link\n\n"
             << "Each program reaches a private Xvfb over TCP on loopback, straight or through `xdelay`, which holds "
             << "every chunk for half the round trip each way. Times in ms from the start to the first frame, as a "
             << "second client connected straight to the server sees it: medians over " << runs << " run"
             << (runs == 1 ? "" : "s") << " with the range [min–max]" << (quick ? ", at 10 ms only (--quick)" : "")
             << ".\n\n";
    return markdown.str();
}

}  // namespace

RemoteResults measure_remote(int runs, bool quick, const std::filesystem::path &out)
{
    const std::vector<Program> programs{glwindow(), glfw_window(), sdl_window(),
                                        glxgears(), transparent(), glfw_transparent()};
    const std::vector<Link> links{
        Link{.name = "direct TCP", .rtt_ms = 0, .proxied = false},
        Link{.name = "xdelay at 0 ms", .rtt_ms = 0, .proxied = true},
        Link{.name = "10 ms", .rtt_ms = 10, .proxied = true},
        Link{.name = "50 ms", .rtt_ms = 50, .proxied = true},
    };
    const std::vector<Link> measured = quick ? std::vector<Link>{links[2]} : links;

    const ServerOptions options{.xvfb_args = {"-listen", "tcp"}};
    const Desktop desktop(desktop_named("bare-x"), options);
    const bool refused = refuses_strangers(desktop);
    Calibration calibration = calibrate(desktop, links);
    const LoopbackCheck loopback = loopback_check(calibration.proxies);
    const Samples samples = run_programs(desktop, measured, programs, runs, calibration.proxies);
    const std::string after = recheck(desktop, measured, calibration);
    RemoteResults results{.markdown = introduction(runs, quick) + calibration.table + after,
                          .faults = calibration.faults,
                          .slow_links = {}};
    for (const auto &link : links) {
        const auto slow = calibration.slow.find(link.name);
        if (slow == calibration.slow.end()) {
            continue;
        }
        results.slow_links.push_back("xdelay at " + number(link.rtt_ms) + " ms is slower than asked: " + slow->second);
        std::cerr << "bench: " << results.slow_links.back() << "; its figures are marked " << slow_mark
                  << ", and it does not decide the exit status\n";
    }
    if (!refused) {
        results.faults.emplace_back("the server over TCP let in a client without the cookie");
    }
    if (!loopback.holds) {
        results.faults.push_back("a listener is off loopback: " + loopback.text);
    }
    std::map<std::string, Figures> figures;  // by program
    results.markdown += program_table(
        Runs{.links = measured, .programs = programs, .samples = samples, .slow = calibration.slow}, figures);
    results.markdown += checks(Checked{
        .glwindow = figures.at(glwindow().name), .calibration = calibration, .refused = refused, .loopback = loopback});
    if (!chart(out, programs, measured, figures)) {
        results.faults.emplace_back("remote.png was not drawn");
    }
    return results;
}

}  // namespace bench
