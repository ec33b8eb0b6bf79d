// The benchmark: glwindow and transparent side by side with the programs a
// user would write or reach for instead (GLFW, SDL2, glxgears), each run N
// times on a private Xvfb. It prints a table, writes it as results.md, and
// draws the ratios to ours as results.png with gnuplot.

#include "desktop.h"
#include "process.h"
#include "tool_paths.h"
#include "trace.h"

#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <iterator>
#include <map>
#include <sstream>

using namespace harness;
using Clock = std::chrono::steady_clock;

namespace {

enum class Kind {
    gl,           // draws the red square, quits on q, prints a line per two presses
    transparent,  // shows pixel 0, ends on the close request
    gears,        // glxgears: animates without pause, counts for start-up and memory only
};

struct Program {
    std::string name;
    std::string path;
    Kind kind;
    unsigned width, height;
};

// The figures, in the order of the table. Smaller is better for every one.
const std::vector<std::pair<std::string, std::string>> figures{
    {"first_frame", "time to first frame (ms)"},
    {"quit", "quit latency (ms)"},
    {"peak_rss", "peak memory (KiB, max RSS)"},
    {"cpu", "CPU time of the run (ms)"},
    {"idle_ticks", "CPU ticks in 3 s idle"},
    {"idle_syscalls", "system calls in 3 s idle"},
    {"throughput", "20,000 presses, then q (ms)"},
    {"requests", "requests until the first frame"},
    {"round_trips", "round trips until the first frame"},
};

using Samples = std::map<std::string, std::vector<double>>;

double milliseconds_since(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Polls more finely than the tests do: the benchmark times what it waits for.
bool poll_until(const std::function<bool()> &condition, Duration timeout)
{
    const auto deadline = Clock::now() + timeout;
    while (!condition()) {
        if (Clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return true;
}

// The program's main window: the viewable one of the expected size (GLFW
// and SDL keep unmapped helper windows besides).
std::optional<Window> main_window(const Desktop &desktop, pid_t pid, const Program &program)
{
    for (Window window : desktop.x().windows_of(pid)) {
        XWindowAttributes attributes;
        if (XGetWindowAttributes(desktop.x().display(), window, &attributes) != 0 &&
            attributes.map_state == IsViewable && attributes.width == static_cast<int>(program.width) &&
            attributes.height == static_cast<int>(program.height)) {
            return window;
        }
    }
    return std::nullopt;
}

bool frame_shown(const Desktop &desktop, Window window, const Program &program)
{
    const int cx = static_cast<int>(program.width / 2), cy = static_cast<int>(program.height / 2);
    switch (program.kind) {
    case Kind::gl:
        return desktop.x().pixel(window, cx, cy) == 0xff0000u;
    case Kind::transparent:
        return desktop.x().pixel(window, cx, cy) == 0u;
    case Kind::gears: {
        auto pixels = desktop.x().pixels(window, 0, 0, program.width, program.height);
        return std::any_of(pixels.begin(), pixels.end(), [](std::uint32_t p) { return (p & 0xffffff) != 0; });
    }
    }
    return false;
}

// Waits for the client's first frame; nullopt if it never comes.
std::optional<Window> wait_first_frame(const Desktop &desktop, pid_t client_pid, const Program &program)
{
    std::optional<Window> window;
    bool shown = poll_until(
        [&] {
            window = main_window(desktop, client_pid, program);
            return window && frame_shown(desktop, *window, program);
        },
        30s);
    return shown ? window : std::nullopt;
}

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
    desktop.input().move_pointer(window, static_cast<int>(program.width / 2), static_cast<int>(program.height / 2));
    desktop.input().focus(window);
}

void ask_to_quit(const Desktop &desktop, Window window, const Program &program)
{
    switch (program.kind) {
    case Kind::gl:
        desktop.input().key(window, "q");
        break;
    case Kind::transparent:
        desktop.x().send_client_message(window, desktop.x().atom("WM_PROTOCOLS"), 32,
                                        desktop.x().atom("WM_DELETE_WINDOW"));
        break;
    case Kind::gears:
        desktop.input().key(window, "Escape");
        break;
    }
}

// One session: start, first frame, 3 s idle, quit; what it cost.
void session(const Program &program, Samples &samples)
{
    Desktop desktop;
    const auto start = Clock::now();
    auto process = desktop.start(program.path);
    auto window = wait_first_frame(desktop, process->pid(), program);
    if (!window) {
        throw std::runtime_error(program.name + " showed no first frame: " + process->err());
    }
    samples["first_frame"].push_back(milliseconds_since(start));
    point_and_focus(desktop, *window, program);

    if (program.kind != Kind::gears) {
        auto strace = std::make_unique<Process>(
            tools::strace, std::vector<std::string>{"-c", "-f", "-p", std::to_string(process->pid())});
        bool attached =
            poll_until([&] { return traced(process->pid()) || !strace->running(); }, 10s) && strace->running();
        const long ticks_before = cpu_ticks(process->pid());
        std::this_thread::sleep_for(3s);  // the idle window being measured
        samples["idle_ticks"].push_back(static_cast<double>(cpu_ticks(process->pid()) - ticks_before));
        strace->kill(SIGINT);
        strace->wait_exit(10s);
        if (attached) {
            samples["idle_syscalls"].push_back(strace_calls(strace->err()));
        }
    }

    const auto quit_start = Clock::now();
    ask_to_quit(desktop, *window, program);
    if (!poll_until([&] { return !process->running(); }, 30s)) {
        throw std::runtime_error(program.name + " did not quit");
    }
    if (program.kind != Kind::gears) {
        samples["quit"].push_back(milliseconds_since(quit_start));
    }
    const rusage &usage = process->usage();
    samples["peak_rss"].push_back(static_cast<double>(usage.ru_maxrss));
    if (program.kind != Kind::gears) {
        auto ms = [](const timeval &t) {
            return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_usec) / 1000.0;
        };
        samples["cpu"].push_back(ms(usage.ru_utime) + ms(usage.ru_stime));
    }
}

// 20,000 presses sent at once, then q: how long until the program is done,
// and whether every second press made its line.
bool throughput(const Program &program, Samples &samples)
{
    Desktop desktop;
    auto process = desktop.start(program.path);
    auto window = wait_first_frame(desktop, process->pid(), program);
    if (!window) {
        throw std::runtime_error(program.name + " showed no first frame");
    }
    point_and_focus(desktop, *window, program);
    Display *display = desktop.x().display();
    const auto start = Clock::now();
    for (int i = 0; i < 20000; ++i) {
        XTestFakeButtonEvent(display, 1, True, CurrentTime);
        XTestFakeButtonEvent(display, 1, False, CurrentTime);
    }
    desktop.input().key(*window, "q");
    if (!poll_until([&] { return !process->running(); }, 120s)) {
        throw std::runtime_error(program.name + " did not quit after the presses");
    }
    samples["throughput"].push_back(milliseconds_since(start));
    auto lines = lines_of(process->out());
    auto numbers = std::count_if(lines.begin(), lines.end(), [](const std::string &line) {
        return !line.empty() && line.find_first_not_of("0123456789-") == std::string::npos;
    });
    return numbers == 10000;
}

// Requests sent and replies awaited until the first frame, under xtrace.
void protocol(const Program &program, Samples &samples)
{
    Desktop desktop;
    const std::string log = (std::filesystem::temp_directory_path() / ("bench-" + std::to_string(getpid()))).string();
    auto tracer = desktop.start(program.path, {}, {}, desktop.tracer(log));
    auto window = wait_first_frame(desktop, tracer->pid(), program);
    if (!window) {
        throw std::runtime_error(program.name + " showed no first frame under xtrace");
    }
    double requests = 0, replies = 0;
    std::ifstream trace(log);
    for (std::string line; std::getline(trace, line);) {
        if (line.rfind("000:<:", 0) == 0 && line.find("Request(") != std::string::npos) {
            ++requests;
        } else if (line.rfind("000:>:", 0) == 0 && line.find("Reply to ") != std::string::npos) {
            ++replies;
        }
    }
    samples["requests"].push_back(requests);
    samples["round_trips"].push_back(replies);
    tracer->stop();
    std::filesystem::remove(log);
}

struct Summary {
    double median = NAN, min = NAN, max = NAN;
};

Summary summarise(std::vector<double> values)
{
    Summary s;
    if (values.empty()) {
        return s;
    }
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    s.median = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    s.min = values.front();
    s.max = values.back();
    return s;
}

std::string number(double value)
{
    std::ostringstream out;
    if (std::fabs(value) >= 100 || value == std::floor(value)) {
        out << std::fixed << std::setprecision(0) << value;
    } else {
        out << std::fixed << std::setprecision(1) << value;
    }
    return out.str();
}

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
    std::string text = number(s.median);
    if (s.min != s.max) {
        text += " [" + number(s.min) + "–" + number(s.max) + "]";
    }
    if (!is_ours && ours.median > 0) {
        text += " ×" + ratio(s.median / ours.median);
    } else if (!is_ours && ours.median == 0 && s.median > 0) {
        text += " (ours: 0)";
    }
    return text;
}

struct Group {
    std::string title;
    std::vector<Program> programs;
    std::string note;
};

std::string machine()
{
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string model = "unknown CPU";
    for (std::string line; std::getline(cpuinfo, line);) {
        if (line.rfind("model name", 0) == 0) {
            model = line.substr(line.find(':') + 2);
            break;
        }
    }
    return std::to_string(sysconf(_SC_NPROCESSORS_ONLN)) + " × " + model;
}

}  // namespace

// Measures every program, then writes the table and the chart into `out`.
static int benchmark(int runs, const std::filesystem::path &out)
{
    std::filesystem::create_directories(out);

    const std::vector<Group> groups{
        {"GL window: glwindow against GLFW, SDL2 and glxgears",
         {{"glwindow", tools::glwindow, Kind::gl, 800, 600},
          {"GLFW", tools::glfw_window, Kind::gl, 800, 600},
          {"SDL2", tools::sdl_window, Kind::gl, 800, 600},
          {"glxgears", tools::glxgears, Kind::gears, 300, 300}},
         "glxgears animates without pause, so it counts for start-up and memory only."},
        {"See-through window: transparent against GLFW",
         {{"transparent", tools::transparent, Kind::transparent, 300, 200},
          {"GLFW transparent", tools::glfw_transparent, Kind::transparent, 300, 200}},
         "Throughput does not apply: neither program takes presses."},
    };

    bool ours_correct = true;
    std::ostringstream markdown;
    // The chart's rows: a figure of a group, with each peer's ratio to ours.
    std::vector<std::pair<std::string, std::map<std::string, double>>> chart;
    std::vector<std::string> peers;
    markdown << "# Benchmark results\n\n"
             << "Medians over " << runs << " run" << (runs == 1 ? "" : "s")
             << ", with the range [min–max] where runs differ, measured by `scripts/bench` on a private Xvfb "
             << "with Mesa's llvmpipe. After each peer's median, its ratio to ours: smaller is better for every "
             << "figure, so a ratio above 1 means ours does better.\n";
    for (const auto &group : groups) {
        for (size_t i = 1; i < group.programs.size(); ++i) {
            peers.push_back(group.programs[i].name);
        }
        std::map<std::string, Samples> results;
        std::map<std::string, bool> lines_right;
        for (const auto &program : group.programs) {
            std::cerr << "==> " << program.name << "\n";
            Samples &samples = results[program.name];
            for (int run = 0; run < runs; ++run) {
                session(program, samples);
                if (program.kind == Kind::gl) {
                    bool right = throughput(program, samples);
                    lines_right[program.name] = (run == 0 || lines_right[program.name]) && right;
                }
            }
            if (program.kind != Kind::gears) {
                protocol(program, samples);
            }
        }
        if (lines_right.count("glwindow") != 0 && !lines_right["glwindow"]) {
            ours_correct = false;
        }

        const Program &ours = group.programs.front();
        markdown << "\n## " << group.title << "\n\n| figure |";
        for (const auto &program : group.programs) {
            markdown << " " << program.name << " |";
        }
        markdown << "\n|---|";
        for (size_t i = 0; i < group.programs.size(); ++i) {
            markdown << "---|";
        }
        markdown << "\n";
        for (const auto &figure : figures) {
            const std::string &key = figure.first, &label = figure.second;
            if (std::none_of(group.programs.begin(), group.programs.end(),
                             [&](const Program &p) { return !results[p.name][key].empty(); })) {
                continue;
            }
            const Summary our_summary = summarise(results[ours.name][key]);
            markdown << "| " << label << " |";
            chart.emplace_back(ours.name + ": " + label.substr(0, label.find(" (")), std::map<std::string, double>{});
            for (const auto &program : group.programs) {
                const Summary summary = summarise(results[program.name][key]);
                markdown << " " << cell(summary, our_summary, &program == &ours) << " |";
                if (&program != &ours && our_summary.median > 0 && !std::isnan(summary.median)) {
                    chart.back().second[program.name] = summary.median / our_summary.median;
                }
            }
            markdown << "\n";
        }
        if (!lines_right.empty()) {
            markdown << "| exactly 10,000 lines for 20,000 presses |";
            for (const auto &program : group.programs) {
                markdown << " "
                         << (lines_right.count(program.name) == 0 ? "—"
                             : lines_right[program.name]          ? "yes"
                                                                  : "NO")
                         << " |";
            }
            markdown << "\n";
        }
        markdown << "\n" << group.note << "\n";
    }
    markdown << "\nMachine: " << machine() << ". The figures are medians of one run of the benchmark on a shared "
             << "machine; other work on it moves the times.\n\n![Ratios to ours](results.png)\n";
    std::ofstream data(out / "results.dat");
    data << "figure";
    for (const auto &peer : peers) {
        data << " \"" << peer << "\"";
    }
    data << "\n";
    for (const auto &[label, ratios] : chart) {
        if (ratios.empty()) {
            continue;  // ours is 0 there: no ratio to draw
        }
        data << '"' << label << '"';
        for (const auto &peer : peers) {
            data << " " << (ratios.count(peer) != 0 ? std::to_string(ratios.at(peer)) : "?");
        }
        data << "\n";
    }
    data.close();

    std::ofstream(out / "results.md") << markdown.str();
    std::cout << markdown.str();

    // The ratios as bars, one cluster per figure; 1 is a tie.
    const std::string script = (out / "results.gnuplot").string();
    std::ofstream(script) << "set terminal pngcairo size 1200,640 font 'sans,10'\n"
                          << "set output '" << (out / "results.png").string() << "'\n"
                          << "set title 'Peers against ours: median ratio (above 1: ours does better)'\n"
                          << "set datafile missing '?'\n"
                          << "set style data histograms\nset style histogram cluster gap 1\n"
                          << "set style fill solid 0.8 border -1\nset logscale y 2\nset grid ytics\n"
                          << "set xtics rotate by -35 scale 0 font ',9'\nset key top left\n"
                          << "set bmargin 10\nset rmargin 18\nset yrange [0.5:*]\n"
                          << "plot for [column=2:" << peers.size() + 1 << "] '" << (out / "results.dat").string()
                          << "' using column:xtic(1) title columnheader, 1 notitle with lines lw 2 lc 'black'\n";
    Process gnuplot(tools::gnuplot, {script});
    if (!(gnuplot.wait_exit(60s) == exited_with(0))) {
        std::cerr << "gnuplot failed: " << gnuplot.err();
        return 1;
    }
    std::cerr << "==> " << (out / "results.md").string() << " and " << (out / "results.png").string() << "\n";
    if (!ours_correct) {
        std::cerr << "glwindow did not print exactly 10,000 lines for 20,000 presses\n";
        return 1;
    }
    return 0;
}

int main(int argc, char *argv[])
{
    int runs = 10;
    std::filesystem::path out = "bench";
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--runs" && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--out" && i + 1 < argc) {
            out = argv[++i];
        } else {
            std::cerr << "usage: bench [--runs N] [--out FOLDER]\n";
            return 2;
        }
    }
    try {
        return benchmark(runs, out);
    } catch (const std::exception &error) {
        std::cerr << "bench: " << error.what() << "\n";
        return 1;
    }
}
