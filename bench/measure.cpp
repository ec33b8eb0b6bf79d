/*
 * Supplies what the benchmark's sessions share: descriptions of the peer programs, a wait for the
 * first frame that fails loudly, and the path from raw samples to text. Samples pass through
 * summarise to a Summary, then through median_and_range and number to a table cell. NaN marks a
 * figure without samples along that path. Charts are drawn by running gnuplot as a child process.
 */
#include "measure.h"
#include "failure.h"

#include "process.h"
#include "tool_paths.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <sstream>

using namespace harness;

namespace bench {

double milliseconds_since(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

namespace {

// A program that does the job of one of ours: the same window, first frame
// and quit, under its own name and path, and silent as it starts.
Program doing_the_job_of(const Program &ours, const std::string &name, const std::string &path)
{
    // A copy, so ours keeps its start-up output; fields not overwritten here, such as the size and
    // the quit key, follow ours.
    Program peer = ours;
    peer.name = name;
    peer.path = path;
    peer.startup_output.clear();
    return peer;
}

}  // namespace

const Program &glfw_window()
{
    // Built at the first call and kept until exit, so the returned reference stays valid.
    static const Program program = doing_the_job_of(glwindow(), "GLFW", tools::glfw_window);
    return program;
}

const Program &sdl_window()
{
    static const Program program = doing_the_job_of(glwindow(), "SDL2", tools::sdl_window);
    return program;
}

const Program &glxgears()
{
    static const Program program{.name = "glxgears",
                                 .path = tools::glxgears,
                                 .size = {.width = 300, .height = 300},
                                 .first_frame = FirstFrame::anything,
                                 .quit_key = "Escape"};
    return program;
}

const Program &glfw_transparent()
{
    static const Program program = doing_the_job_of(transparent(), "GLFW transparent", tools::glfw_transparent);
    return program;
}

Window first_frame(const Desktop &desktop, Process &process, const Program &program)
{
    auto window = wait_first_frame(desktop.x(), process, program);
    // The dereference below relies on fail not returning.
    if (!window) {
        fail(window.seen());
    }
    return *window;
}

Window first_frame(const Connection &x, Process &process, const std::function<std::vector<Window>()> &candidates,
                   const Program &program)
{
    auto window = wait_first_frame(x, process, candidates, program);
    if (!window) {
        fail(window.seen());
    }
    return *window;
}

Summary summarise(std::vector<double> values)
{
    // NaN rather than 0, because 0 is a real result, for instance for idle ticks.
    Summary s{.median = NAN, .min = NAN, .max = NAN};
    if (values.empty()) {
        return s;
    }
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    // Needs the sorted order: 1, 2, 10 gives 2, while 1, 2, 4, 10 gives (2 + 4) / 2 = 3.
    s.median = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    s.min = values.front();
    s.max = values.back();
    return s;
}

std::string number(double value, int decimals)
{
    std::ostringstream out;
    out << std::fixed << std::setprecision(decimals) << value;
    return out.str();
}

std::string number(double value)
{
    // Whole numbers and values from 100 up lose their decimals: 12 gives "12", 250.4 gives "250",
    // 3.14 gives "3.1".
    return number(value, std::fabs(value) >= 100 || value == std::floor(value) ? 0 : 1);
}

std::string median_and_range(const Summary &summary)
{
    if (std::isnan(summary.median)) {
        return "—";
    }
    std::string text = number(summary.median);
    // Compared as printed, so that 250.1 and 250.4 don't make a range of "250–250".
    if (number(summary.min) != number(summary.max)) {
        text += " [" + number(summary.min) + "–" + number(summary.max) + "]";
    }
    return text;
}

std::string machine()
{
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string model = "unknown CPU";
    for (std::string line; std::getline(cpuinfo, line);) {
        if (line.rfind("model name", 0) == 0) {
            // Skips the colon and the space after it; the first processor listed stands for the
            // whole machine.
            model = line.substr(line.find(':') + 2);
            break;
        }
    }
    return std::to_string(sysconf(_SC_NPROCESSORS_ONLN)) + " × " + model;
}

bool plot(const std::string &script, const std::string &settings)
{
    // gnuplot takes its arguments in order, so the settings must come before the script that reads
    // them.
    Process gnuplot(tools::gnuplot, {.args = {"-e", settings, script}});
    // A failure is returned, not thrown, so that benchmark() can still write its tables and count
    // the missing chart as a fault.
    if (gnuplot.wait_exit() != exited_with(0)) {
        std::cerr << "gnuplot failed on " << script << ": " << gnuplot.err();
        return false;
    }
    return true;
}

}  // namespace bench
