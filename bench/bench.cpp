// The benchmark: glwindow and transparent side by side with the programs a
// user would write or reach for instead (GLFW, SDL2, glxgears), each run N
// times on a private Xvfb, then started over a slow link (remote.cpp). It
// prints the tables, writes them as results.md, and draws the ratios to ours
// as results.png (results.gnuplot) and the start-up over the link as
// remote.png (remote.gnuplot) with gnuplot. It runs in namespaces of its own
// (isolation.cpp): whatever it starts stays on loopback and ends with it.

#include "desktop.h"
#include "failure.h"
#include "input.h"
#include "isolation.h"
#include "measure.h"
#include "programs.h"
#include "remote.h"
#include "tool_paths.h"
#include "trace.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <iterator>
#include <map>
#include <sstream>
#include <thread>

using namespace harness;
using namespace bench;

namespace {

// The figures, in the order of the table. Smaller is better for every one.
enum class Figure {
    first_frame,
    quit,
    peak_rss,
    cpu,
    idle_ticks,
    idle_syscalls,
    throughput,
    requests,
    round_trips,
};
// Each figure with its label, in the order of the table.
struct FigureRow {
    Figure figure;
    const char *label;
};
constexpr std::array<FigureRow, 9> figures{{
    {.figure = Figure::first_frame, .label = "time to first frame (ms)"},
    {.figure = Figure::quit, .label = "quit latency (ms)"},
    {.figure = Figure::peak_rss, .label = "peak memory (KiB, max RSS)"},
    {.figure = Figure::cpu, .label = "CPU time of the run (ms)"},
    {.figure = Figure::idle_ticks, .label = "CPU ticks in 3 s idle"},
    {.figure = Figure::idle_syscalls, .label = "system calls in 3 s idle"},
    {.figure = Figure::throughput, .label = "20,000 presses, then q (ms)"},
    {.figure = Figure::requests, .label = "requests until the first frame"},
    {.figure = Figure::round_trips, .label = "round trips until the first frame"},
}};

// A program measured: glxgears animates without pause, so it counts for
// start-up and memory only; programs that take presses are timed on them.
struct Measured {
    Program program;
    bool animates = false;
    bool takes_presses = false;
};

struct Group {
    std::string title;
    std::vector<Measured> programs;  // ours first
    std::string note;
};

using Samples = std::map<Figure, std::vector<double>>;

// What the runs of one group gave: the samples of each program, and whether
// each program that takes presses printed exactly one line for every two.
struct GroupResults {
    std::map<std::string, Samples> samples;
    std::map<std::string, bool> lines_right;
};

// --- Measuring -------------------------------------------------------------------

long cpu_ticks(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::vector<std::string> values((std::istream_iterator<std::string>(fields)), std::istream_iterator<std::string>());
    // Fields 14 and 15 of stat, utime and stime, counted after the command's ')'.
    return values.size() > 12 ? std::stol(values[11]) + std::stol(values[12]) : -1;
}

// Whether strace has attached to every thread of the process (Mesa's
// rendering threads included), so that attaching costs nothing more.
bool traced(pid_t pid)
{
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code error;
    for (const auto &task : std::filesystem::directory_iterator(tasks, error)) {
        std::ifstream status(task.path() / "status");
        bool tracer = false;
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("TracerPid:", 0) == 0) {
                tracer = std::stol(line.substr(10)) != 0;
            }
        }
        if (!tracer) {
            return false;
        }
    }
    return !error;
}

// System calls that strace counted, from the "total" line of its summary.
double strace_calls(const std::string &summary)
{
    std::istringstream lines(summary);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::vector<std::string> tokens((std::istream_iterator<std::string>(words)),
                                        std::istream_iterator<std::string>());
        if (!tokens.empty() && tokens.back() == "total") {
            // % time, seconds, [usecs/call], calls, [errors], "total": calls is
            // the fourth column when present, else the third.
            return tokens.size() >= 5 ? std::stod(tokens[3]) : tokens.size() >= 3 ? std::stod(tokens[2]) : 0;
        }
    }
    return 0;
}

void point_and_focus(const Desktop &desktop, Window window, const Program &program)
{
    desktop.input().move_pointer(window, program.middle().x, program.middle().y);
    desktop.input().focus(window);
}

// The CPU ticks and system calls of 3 s idle, under strace.
void measure_idle(const Process &process, Samples &samples)
{
    auto strace = std::make_unique<Process>(tools::strace,
                                            StartOptions{.args = {"-c", "-f", "-p", std::to_string(process.pid())}});
    bool attached = wait_until([&] { return traced(process.pid()) || !strace->running(); }) && strace->running();
    const long ticks_before = cpu_ticks(process.pid());
    std::this_thread::sleep_for(3s);  // the idle window being measured
    samples[Figure::idle_ticks].push_back(static_cast<double>(cpu_ticks(process.pid()) - ticks_before));
    strace->kill(SIGINT);
    strace->wait_exit();
    if (attached) {
        samples[Figure::idle_syscalls].push_back(strace_calls(strace->err()));
    }
}

// One session: start, first frame, 3 s idle, quit; what it cost.
void session(const Measured &measured, Samples &samples)
{
    const Program &program = measured.program;
    Desktop desktop;
    const auto start = Clock::now();
    auto process = desktop.start(program.path);
    Window window = first_frame(desktop, *process, program);
    samples[Figure::first_frame].push_back(milliseconds_since(start));
    point_and_focus(desktop, window, program);
    if (!measured.animates) {
        measure_idle(*process, samples);
    }

    const auto quit_start = Clock::now();
    ask_to_quit(desktop, window, program);
    if (!process->wait_exit()) {
        fail(program.name + " did not quit");
    }
    const rusage &usage = process->usage();
    samples[Figure::peak_rss].push_back(static_cast<double>(usage.ru_maxrss));
    if (!measured.animates) {
        samples[Figure::quit].push_back(milliseconds_since(quit_start));
        auto ms = [](const timeval &t) {
            return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_usec) / 1000.0;
        };
        samples[Figure::cpu].push_back(ms(usage.ru_utime) + ms(usage.ru_stime));
    }
}

// 20,000 presses sent at once, then q: how long until the program is done,
// and whether every second press made its line.
bool throughput(const Program &program, Samples &samples)
{
    Desktop desktop;
    auto process = desktop.start(program.path);
    Window window = first_frame(desktop, *process, program);
    point_and_focus(desktop, window, program);
    const auto start = Clock::now();
    for (int i = 0; i < 20000; ++i) {
        fake_click(desktop.x().display(), 1);
    }
    ask_to_quit(desktop, window, program);
    if (!process->wait_exit(slow_timeout)) {
        fail(program.name + " did not quit after the presses");
    }
    samples[Figure::throughput].push_back(milliseconds_since(start));
    auto lines = lines_of(process->out());
    auto numbers = std::count_if(lines.begin(), lines.end(), whole_seconds);
    return numbers == 10000;
}

// Requests sent and replies awaited until the first frame, under xtrace.
void protocol(const Program &program, Samples &samples)
{
    Desktop desktop;
    const TemporaryFolder folder("bench");  // private, removed with the log
    const std::string log = folder.path() + "/requests.log";
    auto tracer = desktop.start(program.path, {.wrapper = desktop.tracer(log)});
    first_frame(desktop, *tracer, program);
    samples[Figure::requests].push_back(static_cast<double>(requests_in_trace(log).size()));
    samples[Figure::round_trips].push_back(static_cast<double>(replies_in_trace(log)));
    tracer->stop();
}

GroupResults measure(const Group &group, int runs)
{
    GroupResults results;
    for (const auto &measured : group.programs) {
        const std::string &name = measured.program.name;
        std::cerr << "==> " << name << "\n";
        Samples &samples = results.samples[name];
        for (int run = 0; run < runs; ++run) {
            session(measured, samples);
            if (measured.takes_presses) {
                bool right = throughput(measured.program, samples);
                results.lines_right[name] = (run == 0 || results.lines_right[name]) && right;
            }
        }
        if (!measured.animates) {
            protocol(measured.program, samples);
        }
    }
    return results;
}

// --- Tables ----------------------------------------------------------------------

std::string ratio(double value)
{
    std::ostringstream out;
    out << std::fixed << std::setprecision(2) << value;
    return out.str();
}

// "median [min–max]", and after a peer's, its ratio to ours.
std::string cell(const Summary &s, const Summary &ours, bool is_ours)
{
    if (std::isnan(s.median)) {
        return "—";
    }
    std::string text = median_and_range(s);
    if (!is_ours && ours.median > 0) {
        text += " ×" + ratio(s.median / ours.median);
    } else if (!is_ours && ours.median == 0 && s.median > 0) {
        text += " (ours: 0)";
    }
    return text;
}

// One bar of the chart: a figure of a group, with each peer's ratio to ours.
struct ChartRow {
    std::string label;
    std::map<std::string, double> ratios;
};

// The group's table in Markdown; the chart's rows go to `chart`.
std::string table(const Group &group, GroupResults &results, std::vector<ChartRow> &chart)
{
    std::ostringstream markdown;
    const std::string &ours = group.programs.front().program.name;
    markdown << "\n## " << group.title << "\n\n| figure |";
    for (const auto &measured : group.programs) {
        markdown << " " << measured.program.name << " |";
    }
    markdown << "\n|---|";
    for (size_t i = 0; i < group.programs.size(); ++i) {
        markdown << "---|";
    }
    markdown << "\n";
    for (const FigureRow &row : figures) {
        const Figure figure = row.figure;
        if (std::none_of(group.programs.begin(), group.programs.end(),
                         [&](const Measured &m) { return !results.samples[m.program.name][figure].empty(); })) {
            continue;
        }
        const Summary our_summary = summarise(results.samples[ours][figure]);
        const std::string name = row.label;
        markdown << "| " << name << " |";
        chart.push_back(ChartRow{.label = ours + ": " + name.substr(0, name.find(" (")), .ratios = {}});
        for (const auto &measured : group.programs) {
            const std::string &program = measured.program.name;
            const Summary summary = summarise(results.samples[program][figure]);
            markdown << " " << cell(summary, our_summary, program == ours) << " |";
            if (program != ours && our_summary.median > 0 && !std::isnan(summary.median)) {
                chart.back().ratios[program] = summary.median / our_summary.median;
            }
        }
        markdown << "\n";
    }
    if (!results.lines_right.empty()) {
        markdown << "| exactly 10,000 lines for 20,000 presses |";
        for (const auto &measured : group.programs) {
            auto found = results.lines_right.find(measured.program.name);
            markdown << " " << (found == results.lines_right.end() ? "—" : found->second ? "yes" : "NO") << " |";
        }
        markdown << "\n";
    }
    markdown << "\n" << group.note << "\n";
    return markdown.str();
}

// --- The chart -------------------------------------------------------------------

// The ratios as results.dat, one row a figure, one column a peer, "?" where
// a peer has no ratio; gnuplot draws them with the checked-in script.
bool chart(const std::vector<ChartRow> &rows, const std::vector<std::string> &peers, const std::filesystem::path &out)
{
    std::ofstream data(out / "results.dat");
    data << "figure";
    for (const auto &peer : peers) {
        data << " \"" << peer << "\"";
    }
    data << "\n";
    for (const auto &row : rows) {
        if (row.ratios.empty()) {
            continue;  // ours is 0 there: no ratio to draw
        }
        data << '"' << row.label << '"';
        for (const auto &peer : peers) {
            auto found = row.ratios.find(peer);
            data << " " << (found != row.ratios.end() ? std::to_string(found->second) : "?");
        }
        data << "\n";
    }
    data.close();
    return plot(tools::gnuplot_script, "data='" + (out / "results.dat").string() + "'; output='" +
                                           (out / "results.png").string() + "'; peers=" + std::to_string(peers.size()));
}

// The run's last lines: what was slow, which the machine's load decides and
// which is only reported, and what was wrong, which fails the run; the
// exit status.
int verdict(const std::vector<std::string> &faults, const std::vector<std::string> &slow)
{
    for (const auto &line : slow) {
        std::cerr << "bench: reported, not failed: " << line << "\n";
    }
    for (const auto &line : faults) {
        std::cerr << "bench: FAILED: " << line << "\n";
    }
    if (faults.empty()) {
        std::cerr << "==> benchmark done: every check of the programs holds"
                  << (slow.empty() ? "" : " (a link was slow)") << "\n";
        return 0;
    }
    std::cerr << "==> benchmark FAILED: " << faults.size() << " check" << (faults.size() == 1 ? "" : "s")
              << " of the programs did not hold\n";
    return 1;
}

// Measures every program, on the local display and then over the slow
// link, and writes the tables and the charts into `out`.
int benchmark(int runs, int remote_runs, bool quick, const std::filesystem::path &out)
{
    const std::vector<Measured> gl_windows{
        Measured{.program = glwindow(), .animates = false, .takes_presses = true},
        Measured{.program = glfw_window(), .animates = false, .takes_presses = true},
        Measured{.program = sdl_window(), .animates = false, .takes_presses = true},
        Measured{.program = glxgears(), .animates = true, .takes_presses = false},
    };
    const std::vector<Measured> see_through_windows{
        Measured{.program = transparent(), .animates = false, .takes_presses = false},
        Measured{.program = glfw_transparent(), .animates = false, .takes_presses = false},
    };
    const std::vector<Group> groups{
        Group{.title = "GL window: glwindow against GLFW, SDL2 and glxgears",
              .programs = gl_windows,
              .note = "glxgears animates without pause, so it counts for start-up and memory only."},
        Group{.title = "See-through window: transparent against GLFW",
              .programs = see_through_windows,
              .note = "Throughput does not apply: neither program takes presses."},
    };

    std::ostringstream markdown;
    markdown << "# Benchmark results\n\n"
             << "Medians over " << runs << " run" << (runs == 1 ? "" : "s")
             << ", with the range [min–max] where runs differ, measured by `scripts/bench` on a private Xvfb "
             << "with Mesa's llvmpipe. After each peer's median, its ratio to ours: smaller is better for every "
             << "figure, so a ratio above 1 means ours does better.\n";
    std::vector<ChartRow> rows;
    std::vector<std::string> peers;
    bool ours_correct = true;
    for (const auto &group : groups) {
        for (size_t i = 1; i < group.programs.size(); ++i) {
            peers.push_back(group.programs[i].program.name);
        }
        GroupResults results = measure(group, runs);
        auto ours = results.lines_right.find(group.programs.front().program.name);
        ours_correct = ours_correct && (ours == results.lines_right.end() || ours->second);
        markdown << table(group, results, rows);
    }
    markdown << "\nMachine: " << machine() << ". The figures are medians of one run of the benchmark on a shared "
             << "machine; other work on it moves the times.\n\n![Ratios to ours](results.png)\n";
    const bool charted = chart(rows, peers, out);

    const RemoteResults remote = measure_remote(remote_runs, quick, out);
    markdown << remote.markdown;
    // By now every program, server and proxy has been ended; any that an
    // ended process left behind has come back to this one (isolation.cpp).
    const auto left = processes_left();
    markdown << "- every process the benchmark started ended with it: " << (left.empty() ? "yes" : "NO, running:");
    for (pid_t pid : left) {
        markdown << " " << pid;
    }
    markdown << "\n\n![Time to first frame against the round trip](remote.png)\n";

    std::ofstream(out / "results.md") << markdown.str();
    std::cout << markdown.str();
    std::cerr << "==> " << (out / "results.md").string() << ", " << (out / "results.png").string() << " and "
              << (out / "remote.png").string() << "\n";
    std::vector<std::string> faults = remote.faults;
    if (!ours_correct) {
        faults.emplace_back("glwindow did not print exactly 10,000 lines for 20,000 presses");
    }
    if (!charted) {
        faults.emplace_back("results.png was not drawn");
    }
    if (!left.empty()) {
        faults.emplace_back("processes that the benchmark started outlived it (results.md names them)");
    }
    return verdict(faults, remote.slow_links);
}

}  // namespace

int main(int argc, char *argv[])
{
    int runs = 10;
    int remote_runs = -1;  // as many as runs
    bool quick = false;
    std::filesystem::path out = "bench";
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--runs" && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--remote-runs" && i + 1 < argc) {
            remote_runs = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--quick") {
            quick = true;
        } else if (arg == "--out" && i + 1 < argc) {
            out = argv[++i];
        } else {
            std::cerr << "usage: bench [--runs N] [--remote-runs N] [--quick] [--out FOLDER]\n"
                      << "  --quick: one run a program, and over the slow link at 10 ms only\n";
            return 2;
        }
    }
    if (quick) {
        runs = remote_runs = 1;
    }
    try {
        // The benchmark's /tmp is its own; the folders it needs from the
        // machine's, wherever they lie, stay reachable in it.
        out = std::filesystem::absolute(out);
        std::filesystem::create_directories(out);
        enter_private_namespaces({tools::source_tree, tools::build_tree, out});
        return benchmark(runs, remote_runs < 0 ? runs : remote_runs, quick, out);
    } catch (const std::exception &error) {
        std::cerr << "bench: " << error.what() << "\n";
        return 1;
    }
}
