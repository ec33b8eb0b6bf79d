/*
 * Turns the samples and the links' calibration into the Markdown of the remote section, and the
 * medians into a data file that gnuplot draws. The pieces share their keys: samples, figures and
 * slow links are looked up by the names of links and programs, so those names must match wherever
 * they are used. The program table has to be built first, because it fills the figures that the
 * closing checks and the chart read. The last link of the list stands for the longest round trip,
 * and must go through xdelay, since the counts are taken from it.
 */
#include "remote_report.h"

#include "tool_paths.h"

#include <cmath>
#include <cstdint>
#include <fstream>
#include <sstream>

using namespace harness;

namespace bench {

namespace {

// The least-squares slope of y against x.
double slope(const std::vector<std::pair<double, double>> &points)
{
    // Both means are needed before the second pass can sum the deviations from them. With round
    // trips in x and times in y, both in ms, the slope is a plain number of round trips: (0, 20),
    // (10, 60) and (50, 220) have means 20 and 100, sums 5600 and 1400, and so a slope of 4.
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
    // Where all points share one x there is no line to fit, and sxx is 0; NAN then stands for "no
    // slope", which the callers test for with isnan.
    return sxx > 0 ? sxy / sxx : NAN;
}

// One of xdelay's counts over the samples.
std::vector<double> counts_of(const std::vector<Sample> &samples, std::uint64_t xdelay::Counts::*count)
{
    // Each sample must carry counts, as value() is called without a test first: pass only samples
    // taken over a proxied link.
    std::vector<double> values;
    values.reserve(samples.size());
    for (const auto &sample : samples) {
        values.push_back(static_cast<double>(sample.counts.value().*count));  // through xdelay: counted
    }
    return values;
}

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
        // Kept for every link, also those left out of the fit, because the chart later looks the
        // medians up by link name.
        figures.medians[link.name] = summary.median;
        // The fit takes the round trip of 0 from direct TCP, not from xdelay at 0.
        if (!link.proxied || link.rtt_ms > 0) {
            // Taking xdelay at 0 ms as well would put two points at x = 0 and let the proxy's own
            // cost weigh on the fit. A quick run measures the 10 ms link alone and ends with a
            // single point here.
            points.emplace_back(link.rtt_ms, summary.median);
            fitted_to_slow = fitted_to_slow || runs.slow.count(link.name) != 0;
        }
    }
    // The counts are those at the longest round trip, where a client is
    // most surely blocked when it waits.
    const std::vector<Sample> &at_longest = samples.at(links.back().name).at(program.name);
    // Nothing here sorts the links: the longest is simply the last, so the caller's list must run
    // from short to long.
    const Summary replies = summarise(counts_of(at_longest, &xdelay::Counts::replies));
    const Summary errors = summarise(counts_of(at_longest, &xdelay::Counts::errors));
    // One point fixes no line, so a quick run gets NAN and its cell shows a dash.
    figures.slope = points.size() > 1 ? slope(points) : NAN;
    figures.replies = replies.median;
    row << " "
        << (std::isnan(figures.slope) ? "—"
                                      : number(figures.slope, 1) + (fitted_to_slow ? std::string(" ") + slow_mark : ""))
        << " | " << median_and_range(summarise(counts_of(at_longest, &xdelay::Counts::waits))) << " | "
        << median_and_range(replies);
    // With no samples the maximum is NaN, the comparison is false and no errors are mentioned.
    if (errors.max > 0) {
        row << " (errors: " << median_and_range(errors) << ")";
    }
    row << " |\n";
    return row.str();
}

}  // namespace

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
    // The rule's first cell, for the program's name, is already written; the 3 are the slope,
    // waits and replies. Four links thus give 7 more cells, 8 columns in all, matching the header.
    for (size_t i = 0; i < links.size() + 3; ++i) {
        markdown << "---|";
    }
    markdown << "\n";
    for (const auto &program : runs.programs) {
        // The index creates the program's entry, which the later lookups with at() rely on.
        markdown << program_row(program, runs, figures[program.name]);
    }
    // Walks the links of this table, not the map of slow ones: calibration covers every link, so
    // in a quick run the map can name links that have no column here.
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

// stated; those of what the programs do decide the exit status. The list of
// the latter ends the section, for the benchmark to add to.
std::string checks(const Checked &checked)
{
    std::ostringstream markdown;
    markdown << "Checks of time, stated, not enforced (the machine's load moves them):\n\n"
             << "- glwindow's slope within one round trip of its replies until the first frame: ";
    const double glwindow_slope = checked.glwindow.slope, glwindow_replies = checked.glwindow.replies;
    // Tested first because any comparison with NaN is false, and a slope that was never measured
    // would otherwise be reported as a failed check.
    if (std::isnan(glwindow_slope)) {
        markdown << "not measured (one round trip only)\n";
    } else {
        // The distance counts either way: a slope of 4.2 against 5 replies differs by 0.8 and
        // passes, while 3.5 against 5 does not.
        markdown << yes_no(std::fabs(glwindow_slope - glwindow_replies) <= 1) << " (slope " << number(glwindow_slope, 1)
                 << ", replies " << number(glwindow_replies) << ")\n";
    }
    // The difference is signed, so a proxied XSync that came out quicker than the direct one
    // passes too.
    const double proxy_adds = checked.calibration.proxy_adds;
    markdown << "- xdelay at 0 ms adds no more than a millisecond to a round trip: " << yes_no(proxy_adds <= 1) << " ("
             << number(proxy_adds, 3) << " ms to an XSync)\n"
             << "- xdelay's round trips within 10% (or 2 ms) of what was asked: ";
    // Holds what the timing after the runs found as well as the first calibration, provided that
    // recheck has run before this.
    const auto &slow = checked.calibration.slow;
    if (slow.empty() && checked.calibration.faults.empty()) {
        markdown << "yes\n";
    } else {
        std::string slower;
        // The first name brings the label and later ones a comma: for the 10 ms and 50 ms links
        // this gives " slower: 10 ms, 50 ms".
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
    // The header's names are quoted so that one with a space in it still counts as a single
    // column.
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
            // Both lookups throw for a missing key, so the figures must already hold each program
            // with a median for each link written.
            data << " " << figures.at(program.name).medians.at(link.name);
        }
        data << "\n";
    }
    // Closing flushes the buffered rows to disk; gnuplot opens the file by its path next, and
    // could otherwise read it incomplete.
    data.close();
    return plot(tools::remote_gnuplot_script, "data='" + (out / "remote.dat").string() + "'; output='" +
                                                  (out / "remote.png").string() +
                                                  "'; programs=" + std::to_string(programs.size()));
}

// How many times glwindow's own first frame the verdict may take over a slow
// link: stated beside the table, never enforced.
constexpr double verdict_within = 2.5;

// Gives one row to each of three runs and one column to each link. The samples must hold all three
// under every link, or at() throws; the links must not be empty, as the last one names the closing
// sentence.
std::string verdict_table(const std::vector<Link> &links, const Samples &samples,
                          const std::map<std::string, std::string> &slow)
{
    std::ostringstream markdown;
    markdown << "The verdict of `scripts/run glwindow` on a display over the link (`tools/verdict`: its connection "
             << "and glwindow's), from its start to its verdict, beside glwindow alone (to its first frame) and "
             << "`glxinfo -B` (to its end): times in ms, then what xdelay counted, requests and waits.\n\n| run |";
    for (const auto &link : links) {
        markdown << " " << link.name << (slow.count(link.name) != 0 ? std::string(" ") + slow_mark : "") << " |";
    }
    markdown << "\n|---|";
    for (size_t i = 0; i < links.size(); ++i) {
        markdown << "---|";
    }
    markdown << "\n";
    const std::string runs[] = {glwindow().name, verdict_run, glxinfo_run};
    std::map<std::string, double> at_longest;
    for (const auto &run : runs) {
        markdown << "| " << run << " |";
        for (const auto &link : links) {
            const auto &of_run = samples.at(link.name).at(run);
            std::vector<double> times;
            for (const auto &sample : of_run) {
                // For the verdict and glxinfo the same field carries the time to the verdict or to
                // the program's end, as the text above the table says.
                times.push_back(sample.first_frame_ms);
            }
            const Summary summary = summarise(times);
            // Overwritten link after link, so what remains is the median at the last link, the one
            // the closing sentence names.
            at_longest[run] = summary.median;
            markdown << " " << median_and_range(summary);
            // Runs over direct TCP do not pass through xdelay and have no counts to show.
            if (link.proxied) {
                markdown << "; " << number(summarise(counts_of(of_run, &xdelay::Counts::requests)).median)
                         << " requests, " << number(summarise(counts_of(of_run, &xdelay::Counts::waits)).median)
                         << " waits";
            }
            markdown << " |";
        }
        markdown << "\n";
    }
    // A verdict of 500 ms against a first frame of 200 ms gives 2.5, which still counts as within
    // the limit. If either median is NaN the ratio is too, and the answer reads NO.
    const double ratio = at_longest[verdict_run] / at_longest[glwindow().name];
    markdown << "\nStated, not enforced: at " << links.back().name << " the verdict takes " << number(ratio, 2)
             << " times glwindow's own first frame; within " << number(verdict_within, 1) << ": "
             << yes_no(ratio <= verdict_within) << ".\n\n";
    return markdown.str();
}

// The section's heading and what it measures.
std::string introduction(int runs, bool quick)
{
    std::ostringstream markdown;
    // The text ends in a blank line because the links' table is appended straight after it, and
    // Markdown needs the gap to start a table.
    markdown << "\n## Remote display: start-up over a slow link\n\n"
             << "Each program reaches a private Xvfb over TCP on loopback, straight or through `xdelay`, which holds "
             << "every chunk for half the round trip each way. Times in ms from the start to the first frame, as a "
             << "second client connected straight to the server sees it: medians over " << runs << " run"
             << (runs == 1 ? "" : "s") << " with the range [min–max]" << (quick ? ", at 10 ms only (--quick)" : "")
             << ".\n\n";
    return markdown.str();
}

}  // namespace bench
