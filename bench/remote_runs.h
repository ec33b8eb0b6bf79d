// The runs of the remote display: each program started over each link, its
// time to the first frame and what xdelay counted until then.
#pragma once

#include "desktop.h"
#include "programs.h"
#include "remote_links.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace bench {

// One start of a program, with what xdelay counted for its connections
// (through xdelay only).
struct Sample {
    double first_frame_ms = NAN;  // the verdict's and glxinfo's: until the verdict, until it ended
    std::optional<xdelay::Counts> counts;
};

using Samples = std::map<std::string, std::map<std::string, std::vector<Sample>>>;  // by link, then program

// Starts every program `runs` times over each link. Runs go round the
// programs, so that what else the machine does falls on all of them alike.
// Beside each run of the programs, the verdict's on glwindow (scripts/run's
// tool, until its verdict: the tool's connection and glwindow's) and
// glxinfo -B (until it ends), under these names.
inline constexpr char verdict_run[] = "verdict glwindow";
inline constexpr char glxinfo_run[] = "glxinfo -B";
Samples run_programs(const harness::Desktop &desktop, const std::vector<Link> &links,
                     const std::vector<harness::Program> &programs, int runs, std::map<std::string, Proxy> &proxies);

}  // namespace bench
