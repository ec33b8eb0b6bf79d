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

#include "desktop.h"
#include "isolation.h"
#include "measure.h"
#include "programs.h"
#include "tool_paths.h"

#include <signal.h>

#include <algorithm>
#include <cmath>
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

// What xdelay counted for a program's connections (see xdelay.cpp).
struct Counts {
    double requests = 0, replies = 0, errors = 0, events = 0, waits = 0;
};

struct Sample {
    double first_frame_ms = NAN;
    std::optional<Counts> counts;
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
    proxy.process =
        std::make_unique<Process>(tools::xdelay, std::vector<std::string>{"--rtt", rtt.str(), "--display",
                                                                          std::to_string(display_number(desktop))});
    auto started = [&] { return proxy.process->out().find('\n') != std::string::npos; };
    if (!wait_until([&] { return started() || !proxy.process->running(); }) || !started()) {
        throw std::runtime_error("xdelay did not start: " + proxy.process->err());
    }
    proxy.port = std::stoi(proxy.process->out());
    return proxy;
}

std::map<std::string, std::string> fields_of(const std::string &line)
{
    std::map<std::string, std::string> fields;
    std::istringstream words(line);
    for (std::string word; words >> word;) {
        const auto equals = word.find('=');
        if (equals != std::string::npos) {
            fields[word.substr(0, equals)] = word.substr(equals + 1);
        }
    }
    return fields;
}

// Asks xdelay for the counts of its open connections, and adds up those of
// the connections it accepted since the last time: the program's.
Counts snapshot(Proxy &proxy)
{
    proxy.process->kill(SIGUSR1);
    const int wanted = ++proxy.snapshots;
    auto snapshots = [&] {
        const auto lines = lines_of(proxy.process->out());
        return static_cast<int>(std::count(lines.begin(), lines.end(), "snapshot"));
    };
    if (!wait_until([&] { return snapshots() >= wanted; })) {
        throw std::runtime_error("xdelay did not report its connections: " + proxy.process->err());
    }
    Counts counts;
    int seen = 0, max_id = proxy.last_seen;
    for (const auto &line : lines_of(proxy.process->out())) {
        if (line == "snapshot") {
            ++seen;
            continue;
        }
        auto fields = fields_of(line);
        if (fields.count("connection") == 0) {
            continue;
        }
        const int id = std::stoi(fields["connection"]);
        if (seen == wanted - 1 && fields["state"] == "open" && id > proxy.last_seen) {
            counts.requests += std::stod(fields["requests"]);
            counts.replies += std::stod(fields["replies"]);
            counts.errors += std::stod(fields["errors"]);
            counts.events += std::stod(fields["events"]);
            counts.waits += std::stod(fields["waits"]);
        }
        max_id = std::max(max_id, id);
    }
    proxy.last_seen = max_id;
    return counts;
}

// The display name through which the programs reach the server over a link.
std::string link_display(const Desktop &desktop, const Link &link, const Proxy &proxy)
{
    return "127.0.0.1:" + std::to_string(link.proxied ? proxy.port - 6000 : display_number(desktop));
}

// The round trip a client sees over the link: the median time of an XSync.
double measured_round_trip(const Desktop &desktop, const std::string &display_name)
{
    const Connection link(display_name, desktop.cookie());
    std::vector<double> times;
    for (int i = 0; i < 25; ++i) {
        const auto start = Clock::now();
        link.sync();
        if (i >= 5) {
            times.push_back(milliseconds_since(start));
        }
    }
    return summarise(times).median;
}

// Whether the server refuses a client over TCP that lacks the cookie: glwindow
// started without it must end at once, having shown nothing.
bool refuses_strangers(const Desktop &desktop)
{
    auto stranger = desktop.start(
        glwindow().path, {},
        {{"DISPLAY", "127.0.0.1:" + std::to_string(display_number(desktop))}, {"XAUTHORITY", "/dev/null"}});
    const auto status = stranger->wait_exit();
    return status && !(*status == exited_with(0)) && desktop.x().top_levels().empty();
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
    auto process = desktop.start(
        program.path, {}, {{"DISPLAY", link_display(desktop, link, proxy)}, {"XAUTHORITY", desktop.authority_file()}});
    Window window = None;
    try {
        window = first_frame(x, new_windows, program);
    } catch (const std::exception &error) {
        throw std::runtime_error(std::string(error.what()) + " over " + link.name + "; it wrote: " + process->err());
    }
    sample.first_frame_ms = milliseconds_since(start);
    if (link.proxied) {
        sample.counts = snapshot(proxy);
    }
    process->stop();
    // The server learns of the end over the link: the next start waits until the window is gone.
    if (!x.wait_for([&] { return !x.window_exists(window); })) {
        throw std::runtime_error(program.name + "'s window outlived it");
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
// network, and xdelay on 127.0.0.1.
std::string loopback_check(const std::map<std::string, Proxy> &proxies)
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
    const bool lo_alone = interfaces == std::vector<std::string>{"lo"};
    return yes_no(lo_alone && proxies_on_loopback) + ": the network's interfaces are " +
           (interfaces.empty() ? "none" : interfaces.front() + (interfaces.size() > 1 ? " and more" : "")) +
           "; xdelay listens on 127.0.0.1 " + (proxies_on_loopback ? "only" : "NOT only") +
           "; TCP listeners: " + listed;
}

}  // namespace

RemoteResults measure_remote(int runs, bool quick, const std::filesystem::path &out)
{
    RemoteResults results;
    const std::vector<Program> programs{glwindow(), glfw_window(), sdl_window(),
                                        glxgears(), transparent(), glfw_transparent()};
    const std::vector<Link> links{
        {"direct TCP", 0, false}, {"xdelay at 0 ms", 0, true}, {"10 ms", 10, true}, {"50 ms", 50, true}};
    std::vector<Link> measured = links;
    if (quick) {
        measured = {links[2]};
    }

    ServerOptions options;
    options.xvfb_args = {"-listen", "tcp"};
    options.require_cookie = true;
    const Desktop desktop(DesktopKind::bare_x, options);
    const bool refused = refuses_strangers(desktop);

    std::ostringstream markdown;
    markdown << "\n## Remote display: start-up over a slow link\n\n"
             << "Each program reaches a private Xvfb over TCP on loopback, straight or through `xdelay`, which holds "
             << "every chunk for half the round trip each way. Times in ms from the start to the first frame, as a "
             << "second client connected straight to the server sees it: medians over " << runs << " run"
             << (runs == 1 ? "" : "s") << " with the range [min–max]" << (quick ? ", at 10 ms only (--quick)" : "")
             << ".\n\n"
             << "| link | round trip asked (ms) | XSync through it (ms) | check |\n|---|---|---|---|\n";
    results.link_right = true;
    double direct_sync = NAN, proxy_adds = NAN;
    std::map<std::string, Proxy> proxies;
    for (const auto &link : links) {
        Proxy &proxy = proxies[link.name];
        if (link.proxied) {
            proxy = start_proxy(desktop, link.rtt_ms);
        }
        const double sync = measured_round_trip(desktop, link_display(desktop, link, proxy));
        std::string check = "—";
        if (!link.proxied) {
            direct_sync = sync;
        } else if (link.rtt_ms == 0) {
            proxy_adds = sync - direct_sync;
            check = "adds " + number(proxy_adds, 3) + " ms to a round trip";
        } else {
            const bool right = std::fabs(sync - link.rtt_ms) <= 0.1 * link.rtt_ms;
            results.link_right = results.link_right && right;
            check = "within 10%: " + yes_no(right);
        }
        markdown << "| " << link.name << " | " << number(link.rtt_ms) << " | " << number(sync, 3) << " | " << check
                 << " |\n";
        std::cerr << "==> " << link.name << ": XSync takes " << number(sync, 3) << " ms\n";
    }
    const std::string loopback = loopback_check(proxies);
    if (!results.link_right) {
        std::cerr << markdown.str() << "bench: the proxy's round trip is not what was asked\n";
        results.markdown = markdown.str();
        return results;
    }

    // Runs go round the programs, so that what else the machine does falls on all of them alike.
    std::map<std::string, std::map<std::string, std::vector<Sample>>> samples;  // link, program
    for (const auto &link : measured) {
        for (int run = 0; run < runs; ++run) {
            for (const auto &program : programs) {
                std::cerr << "==> " << link.name << ", run " << run + 1 << ": " << program.name << "\n";
                samples[link.name][program.name].push_back(start_once(desktop, link, proxies[link.name], program));
            }
        }
    }

    // The counts are those at the longest round trip, where a client is
    // most surely blocked when it waits.
    const Link &counted = measured.back();
    markdown << "\n| program |";
    for (const auto &link : measured) {
        markdown << " " << link.name << " |";
    }
    markdown << " slope (round trips) | waits at " << counted.name << " | replies at " << counted.name << " |\n|---|";
    for (size_t i = 0; i < measured.size() + 3; ++i) {
        markdown << "---|";
    }
    markdown << "\n";
    std::map<std::string, std::map<std::string, double>> medians;  // program, link
    std::map<std::string, double> slopes, replies_of;
    for (const auto &program : programs) {
        markdown << "| " << program.name << " |";
        std::vector<std::pair<double, double>> points;
        for (const auto &link : measured) {
            std::vector<double> times;
            for (const auto &sample : samples[link.name][program.name]) {
                times.push_back(sample.first_frame_ms);
            }
            const Summary summary = summarise(times);
            markdown << " " << median_and_range(summary) << " |";
            medians[program.name][link.name] = summary.median;
            // The fit takes the round trip of 0 from direct TCP, not from xdelay at 0.
            if (!link.proxied || link.rtt_ms > 0) {
                points.emplace_back(link.rtt_ms, summary.median);
            }
        }
        std::vector<double> waits, replies, errors;
        for (const auto &sample : samples[counted.name][program.name]) {
            waits.push_back(sample.counts->waits);
            replies.push_back(sample.counts->replies);
            errors.push_back(sample.counts->errors);
        }
        slopes[program.name] = points.size() > 1 ? slope(points) : NAN;
        replies_of[program.name] = summarise(replies).median;
        markdown << " " << (std::isnan(slopes[program.name]) ? "—" : number(slopes[program.name], 1)) << " | "
                 << median_and_range(summarise(waits)) << " | " << median_and_range(summarise(replies));
        if (summarise(errors).max > 0) {
            markdown << " (errors: " << median_and_range(summarise(errors)) << ")";
        }
        markdown << " |\n";
    }
    markdown << "\nThe slope is the least-squares fit of the medians against the round trip, direct TCP standing for "
             << "0: the round trips paid one after another. Waits and replies are what xdelay "
             << "counted until the first frame: a wait is a time the program, having sent, sent nothing more until "
             << "the server's bytes reached it; replies that a program collects together cost one wait. Errors "
             << "are counted apart: the server sends them unasked, and a program that checks for one waits for "
             << "the reply to a later request.\n\n"
             << "Checks (stated, not enforced):\n\n";

    const double glwindow_slope = slopes[glwindow().name], glwindow_replies = replies_of[glwindow().name];
    markdown << "- glwindow's slope within one round trip of its replies until the first frame: ";
    if (std::isnan(glwindow_slope)) {
        markdown << "not measured (one round trip only)\n";
    } else {
        markdown << yes_no(std::fabs(glwindow_slope - glwindow_replies) <= 1) << " (slope " << number(glwindow_slope, 1)
                 << ", replies " << number(glwindow_replies) << ")\n";
    }
    markdown << "- xdelay at 0 ms adds no more than a millisecond to a round trip: " << yes_no(proxy_adds <= 1) << " ("
             << number(proxy_adds, 3) << " ms to an XSync)\n"
             << "- xdelay's round trips within 10% of what was asked: " << yes_no(results.link_right) << "\n"
             << "- a client without the cookie is refused: " << yes_no(refused) << "\n"
             << "- only loopback addresses: " << loopback << "\n";
    results.markdown = markdown.str();

    // The chart: one row a round trip, one column a program.
    std::filesystem::create_directories(out);
    std::ofstream data(out / "remote.dat");
    data << "rtt";
    for (const auto &program : programs) {
        data << " \"" << program.name << "\"";
    }
    data << "\n";
    for (const auto &link : measured) {
        if (link.proxied && link.rtt_ms == 0) {
            continue;
        }
        data << link.rtt_ms;
        for (const auto &program : programs) {
            data << " " << medians[program.name][link.name];
        }
        data << "\n";
    }
    data.close();
    results.chart_drawn = plot(tools::remote_gnuplot_script, "data='" + (out / "remote.dat").string() + "'; output='" +
                                                                 (out / "remote.png").string() +
                                                                 "'; programs=" + std::to_string(programs.size()));
    return results;
}

}  // namespace bench
