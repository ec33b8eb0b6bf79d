#include "remote_links.h"

#include "failure.h"
#include "isolation.h"
#include "programs.h"
#include "tool_paths.h"

#include <signal.h>

#include <algorithm>
#include <iostream>
#include <sstream>

using namespace harness;

namespace bench {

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
xdelay::Counts snapshot(Proxy &proxy, bool with_closed)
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
        if (seen == wanted - 1 && (report->state == "open" || (with_closed && report->state == "closed")) &&
            report->connection > proxy.last_seen) {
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

std::string yes_no(bool value)
{
    return value ? "yes" : "NO";
}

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

namespace {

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

}  // namespace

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

}  // namespace bench
