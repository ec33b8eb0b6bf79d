// The remote display: start-up over a slow link, where round trips decide.
#pragma once

#include <filesystem>
#include <string>

namespace bench {

struct RemoteResults {
    std::string markdown;     // the section of results.md, ending in its list of checks
    bool link_right = false;  // the proxy's round trips were what was asked
    bool chart_drawn = false;
};

// Starts each program `runs` times over TCP, straight and through xdelay at
// round trips of 0, 10 and 50 ms (`quick`: only 10), and writes the chart's
// data and the chart, remote.dat and remote.png, into `out`.
RemoteResults measure_remote(int runs, bool quick, const std::filesystem::path &out);

}  // namespace bench
