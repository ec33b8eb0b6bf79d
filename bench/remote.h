// The remote display: start-up over a slow link, where round trips decide.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace bench {

// What the slow link gave: the section, what is wrong with a program there
// (each fails the run), and the links that were slower than asked (each
// reported, and never the run's failure: a busy machine makes them so).
struct RemoteResults {
    std::string markdown;  // the section of results.md, ending in its list of checks that decide the exit status
    std::vector<std::string> faults;
    std::vector<std::string> slow_links;
};

// Starts each program `runs` times over TCP, straight and through xdelay at
// round trips of 0, 10 and 50 ms (`quick`: only 10), and writes the chart's
// data and the chart, remote.dat and remote.png, into `out`.
RemoteResults measure_remote(int runs, bool quick, const std::filesystem::path &out);

}  // namespace bench
