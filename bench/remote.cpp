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
//
// The job is split in three: the links (remote_links.cpp), the runs over
// them (remote_runs.cpp) and the report (remote_report.cpp).

#include "remote.h"

#include "remote_links.h"
#include "remote_report.h"
#include "remote_runs.h"

#include <iostream>

using namespace harness;

namespace bench {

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
    results.markdown += verdict_table(measured, samples, calibration.slow);
    results.markdown += checks(Checked{
        .glwindow = figures.at(glwindow().name), .calibration = calibration, .refused = refused, .loopback = loopback});
    if (!chart(out, programs, measured, figures)) {
        results.faults.emplace_back("remote.png was not drawn");
    }
    return results;
}

}  // namespace bench
