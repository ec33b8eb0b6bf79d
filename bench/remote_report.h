// The report of the remote display: the programs' table, the checks of
// time (stated) and of what the programs do (deciding the exit status), and
// the chart.
#pragma once

#include "remote_links.h"
#include "remote_runs.h"

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace bench {

// What the table gives of one program: its median over each link, its
// slope against the round trip, and the replies it waited for.
struct Figures {
    std::map<std::string, double> medians;  // by link
    double slope = NAN;                     // NaN over one round trip alone
    double replies = NAN;                   // at the longest round trip
};

// What the programs' table is made of: the links, the programs, what their
// runs gave, and the links that were slower than asked (by name).
struct Runs {
    const std::vector<Link> &links;
    const std::vector<harness::Program> &programs;
    const Samples &samples;
    const std::map<std::string, std::string> &slow;
};

// The programs' table in Markdown, with what it means; each program's
// figures go to `figures`. The links slower than asked are marked, and said
// how slow beneath.
std::string program_table(const Runs &runs, std::map<std::string, Figures> &figures);

// What the checks found before and after the runs.
struct Checked {
    const Figures &glwindow;
    const Calibration &calibration;
    bool refused;                   // a client without the cookie
    const LoopbackCheck &loopback;  // loopback_check()
};

// stated; those of what the programs do decide the exit status. The list of
// the latter ends the section, for the benchmark to add to.
std::string checks(const Checked &checked);

// The medians as remote.dat, one row a round trip, one column a program
// (xdelay at 0 ms left out: direct TCP stands for 0), and remote.png drawn
// from it with the checked-in script.
bool chart(const std::filesystem::path &out, const std::vector<harness::Program> &programs,
           const std::vector<Link> &links, const std::map<std::string, Figures> &figures);

// The verdict's table in Markdown: over each link, the time from the start
// of scripts/run's verdict on glwindow to its verdict, beside glwindow's own
// first frame and glxinfo -B's run, with the requests and waits that xdelay
// counted; and, stated, how the verdict's time at the longest round trip
// compares with glwindow's first frame there.
std::string verdict_table(const std::vector<Link> &links, const Samples &samples,
                          const std::map<std::string, std::string> &slow);

// The section's heading and what it measures.
std::string introduction(int runs, bool quick);

}  // namespace bench
