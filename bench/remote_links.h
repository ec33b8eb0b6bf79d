// The slow links of the remote display: xdelay in front of a private Xvfb
// that listens on TCP, what each link's round trip comes to before and after
// the programs run over it, and the checks that nothing else can reach the
// server: a client without the cookie is refused, and only loopback listens.
#pragma once

#include "desktop.h"
#include "measure.h"
#include "process.h"
#include "xdelay/report.h"

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace bench {

// How the programs reach the server: straight over TCP, or through xdelay.
struct Link {
    std::string name;
    double rtt_ms;
    bool proxied;
};

// xdelay in front of the server, on a loopback port of its own choosing.
struct Proxy {
    std::unique_ptr<harness::Process> process;
    int port = 0;
    int snapshots = 0;
    int last_seen = 0;  // the highest connection number in its reports so far
};

int display_number(const harness::Desktop &desktop);
// Starts xdelay, holding every chunk for half of `rtt_ms` in each direction.
Proxy start_proxy(const harness::Desktop &desktop, double rtt_ms);
// Asks xdelay for the counts of its open connections, and adds up those of
// the connections it accepted since the last time: the program's.
// `with_closed`: those that closed since, too (a program that has ended).
xdelay::Counts snapshot(Proxy &proxy, bool with_closed = false);
// The display name through which the programs reach the server over a link.
std::string link_display(const harness::Desktop &desktop, const Link &link, const Proxy &proxy);
// Whether the server refuses a client over TCP that lacks the cookie: glwindow
// started without it must end at once, having shown nothing.
bool refuses_strangers(const harness::Desktop &desktop);

std::string yes_no(bool value);

// Whether every address listens on loopback alone: only loopback in the
// network, and xdelay on 127.0.0.1; and what was seen.
struct LoopbackCheck {
    bool holds = false;
    std::string text;  // "yes: the network's interfaces are lo; ..."
};
LoopbackCheck loopback_check(const std::map<std::string, Proxy> &proxies);

// The mark on the figures taken over a link that was slower than asked.
inline constexpr char slow_mark[] = "†";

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

// Starts xdelay for each proxied link and times an XSync through every link.
Calibration calibrate(const harness::Desktop &desktop, const std::vector<Link> &links);
// Times an XSync through each proxied link again once the programs have run
// over it, so that a link that the load slowed meanwhile is marked too; the
// sentence that says what it took, for beneath the links' table.
std::string recheck(const harness::Desktop &desktop, const std::vector<Link> &measured, Calibration &calibration);

}  // namespace bench
