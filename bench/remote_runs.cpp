#include "remote_runs.h"

#include "failure.h"
#include "temporary_folder.h"
#include "tool_paths.h"

#include <algorithm>

#include <iostream>
#include <set>

using namespace harness;

namespace bench {

namespace {

// A program's windows over TCP: the top-level ones that were not there before it started.
std::vector<Window> new_windows(const Connection &x, const std::set<Window> &before)
{
    std::vector<Window> windows;
    for (Window window : x.top_levels()) {
        if (before.count(window) == 0) {
            windows.push_back(window);
        }
    }
    return windows;
}

// One start of a program over the link: the time to its first frame, and
// what the proxy counted until then.
Sample start_once(const Desktop &desktop, const Link &link, Proxy &proxy, const Program &program)
{
    const Connection &x = desktop.x();
    const auto before_list = x.top_levels();
    const std::set<Window> before(before_list.begin(), before_list.end());
    // Over TCP the server cannot tell a client's process.
    const auto windows_of_the_program = [&] { return new_windows(x, before); };
    Sample sample;
    const auto start = Clock::now();
    auto process = desktop.start(program.path, {.env = {{"DISPLAY", link_display(desktop, link, proxy)},
                                                        {"XAUTHORITY", desktop.authority_file()}}});
    Window window = None;
    try {
        window = first_frame(x, *process, windows_of_the_program, program);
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

// One run of the verdict on glwindow over the link, as scripts/run starts
// it on a person's display: the time to its verdict, and what the proxy
// counted until then on the tool's connections and glwindow's.
Sample verdict_once(const Desktop &desktop, const Link &link, Proxy &proxy)
{
    const Connection &x = desktop.x();
    const auto before_list = x.top_levels();
    const std::set<Window> before(before_list.begin(), before_list.end());
    const TemporaryFolder folder("bench-verdict");
    Sample sample;
    const auto start = Clock::now();
    auto tool = desktop.start(tools::verdict, {.args = {"glwindow", folder.path() + "/glwindow.png"},
                                               .env = {{"DISPLAY", link_display(desktop, link, proxy)},
                                                       {"XAUTHORITY", desktop.authority_file()}}});
    const auto judged = [&] {
        const auto lines = lines_of(tool->out());
        return std::any_of(lines.begin(), lines.end(),
                           [](const auto &line) { return line.rfind("glwindow: ", 0) == 0; });
    };
    if (!wait_until([&] { return judged() || !tool->running(); }) || !judged()) {
        fail("the verdict gave none over " + link.name + "; it wrote: " + tool->out() + tool->err());
    }
    sample.first_frame_ms = milliseconds_since(start);
    if (link.proxied) {
        sample.counts = snapshot(proxy, true);  // with the tool's GL query's connection, closed by now
    }
    tool->stop();  // the tool passes the signal on to glwindow
    if (!x.wait_for([&] { return new_windows(x, before).empty(); })) {
        fail("glwindow's window outlived the verdict");
    }
    return sample;
}

// One run of glxinfo -B over the link: the time until it ended, and what
// the proxy counted on its connection.
Sample glxinfo_once(const Desktop &desktop, const Link &link, Proxy &proxy)
{
    Sample sample;
    const auto start = Clock::now();
    auto glxinfo = desktop.start(tools::glxinfo, {.args = {"-B"},
                                                  .env = {{"DISPLAY", link_display(desktop, link, proxy)},
                                                          {"XAUTHORITY", desktop.authority_file()}}});
    const auto status = glxinfo->wait_exit();
    if (!status || *status != exited_with(0)) {
        fail("glxinfo -B failed over " + link.name + ": " + glxinfo->err());
    }
    sample.first_frame_ms = milliseconds_since(start);
    if (link.proxied) {
        sample.counts = snapshot(proxy, true);
    }
    return sample;
}

}  // namespace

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
            std::cerr << "==> " << link.name << ", run " << run + 1 << ": " << verdict_run << ", " << glxinfo_run
                      << "\n";
            samples[link.name][verdict_run].push_back(verdict_once(desktop, link, proxies[link.name]));
            samples[link.name][glxinfo_run].push_back(glxinfo_once(desktop, link, proxies[link.name]));
        }
    }
    return samples;
}

}  // namespace bench
