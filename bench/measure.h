// What the benchmark's sections share: the programs it measures, the wait
// for a first frame, the summaries of samples and their cells in the tables,
// and the drawing of a chart with a checked-in gnuplot script.
#pragma once

#include "desktop.h"
#include "programs.h"

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace bench {

using harness::Clock;  // the harness's, which its waits keep

double milliseconds_since(Clock::time_point start);

// The peers: glwindow's job written with GLFW and SDL2, Mesa's glxgears, and
// transparent's job written with GLFW.
const harness::Program &glfw_window();
const harness::Program &sdl_window();
const harness::Program &glxgears();
const harness::Program &glfw_transparent();

// The window of the process started on the desktop, once it shows its first
// frame; throws with what was seen last at the deadline, or at once with how
// the process ended where it ends first.
Window first_frame(const harness::Desktop &desktop, harness::Process &process, const harness::Program &program);
// The same for a window among `candidates` (a client over TCP, whose process
// the server cannot tell).
Window first_frame(const harness::Connection &x, harness::Process &process,
                   const std::function<std::vector<Window>()> &candidates, const harness::Program &program);

// The median and the range of samples; NaN for none.
struct Summary {
    double median, min, max;
};
Summary summarise(std::vector<double> values);

// A figure as the tables show it: whole above 100 or when whole, else one
// decimal; or with the decimals given.
std::string number(double value);
std::string number(double value, int decimals);
// "median [min–max]", the range where the samples differ; "—" for none.
std::string median_and_range(const Summary &summary);

// The machine's processors, as the results name them.
std::string machine();

// Runs gnuplot on a checked-in script with `settings` (gnuplot -e); false,
// after saying why, if it fails.
bool plot(const std::string &script, const std::string &settings);

}  // namespace bench
