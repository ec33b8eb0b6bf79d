// on-desktop DESKTOP PROGRAM SCREENSHOT: starts a private desktop of the
// named kind, runs glwindow or transparent on it over a coloured backdrop,
// saves the screen as a PNG once the program shows its first frame, and
// closes the program as the desktop's close button would (or, where the
// desktop cannot, with the program's own quit).

#include "desktop.h"
#include "programs.h"
#include "tool_paths.h"

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <stdexcept>

using namespace harness;

namespace {

[[noreturn]] void usage()
{
    std::cerr << "usage: on-desktop DESKTOP glwindow|transparent SCREENSHOT.png\n  desktops:";
    for (const auto &desktop : desktops()) {
        std::cerr << " " << desktop.name;
    }
    std::cerr << "\n";
    std::exit(2);
}

// What the screen shows at the middle of the window once the desktop has
// drawn the program's first frame: the square, or through a transparent
// body the backdrop where a compositor runs and black where none does.
std::uint32_t colour_on_screen(const Desktop &desktop, const Program &program)
{
    if (program.first_frame == FirstFrame::red_square) {
        return red;
    }
    return desktop.description().composites ? backdrop_colour : 0x000000;
}

void save_png(const Image &image, const std::string &path)
{
    const std::string ppm = path + ".ppm";
    std::ofstream file(ppm, std::ios::binary);
    file << "P6\n" << image.width << " " << image.height << "\n255\n";
    for (std::uint32_t rgb : image.rgb) {
        file.put(static_cast<char>(rgb >> 16 & 0xff))
            .put(static_cast<char>(rgb >> 8 & 0xff))
            .put(static_cast<char>(rgb & 0xff));
    }
    file.close();
    Process convert(tools::convert, {ppm, path});
    if (!(convert.wait_exit() == exited_with(0))) {
        throw std::runtime_error("cannot write " + path + ": " + convert.err());
    }
    std::remove(ppm.c_str());
}

int run(const DesktopDescription &description, const Program &program, const std::string &screenshot)
{
    std::cerr << "==> starting a private " << description.name << " desktop\n";
    Desktop desktop(description.kind);
    if (!description.own_background) {
        desktop.create_backdrop(backdrop_colour);
    }
    auto process = desktop.start(program.path);
    std::string seen;
    Window window =
        wait_first_frame(desktop.x(), process->pid(), program, &seen, default_timeout, description.sizes_windows);
    if (window == None) {
        throw std::runtime_error(seen + "\n" + process->err());
    }
    desktop.settle();
    // On X, wait until the screen shows the frame; weston's screen is its own.
    if (description.server == XServer::xvfb) {
        const auto middle = desktop.x().root_position(window, static_cast<int>(program.width / 2),
                                                      static_cast<int>(program.height / 2));
        const std::uint32_t expected = colour_on_screen(desktop, program);
        desktop.x().watch_drawing(desktop.x().root());
        desktop.x().wait_for(
            [&] { return colours_near(desktop.x().root_image().at(middle.first, middle.second), expected); });
    }
    save_png(desktop.screenshot(), screenshot);
    std::cerr << "==> screenshot of " << program.name << " on " << description.name << ": " << screenshot << "\n";

    if (description.close_command) {
        std::cerr << "==> closing " << program.name << " through the desktop\n";
        desktop.close_window(window);
    } else {
        std::cerr << "==> " << description.no_close << "; quitting " << program.name << " itself\n";
        ask_to_quit(desktop, window, program);
    }
    std::string problem = unclean_exit(*process, program.startup_output);
    std::cout << process->out();
    if (!problem.empty()) {
        std::cerr << program.name << ": " << problem << "\n";
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char *argv[])
{
    if (argc != 4) {
        usage();
    }
    const std::string program_name = argv[2];
    if (program_name != "glwindow" && program_name != "transparent") {
        usage();
    }
    try {
        const std::string desktop_name = argv[1];
        const DesktopDescription &description = desktop_named(desktop_name);
        if (!installed(description)) {
            std::cerr << "on-desktop: " << description.name << ": " << not_installed(description) << "\n";
            return 1;
        }
        return run(description, program_name == "glwindow" ? glwindow() : transparent(), argv[3]);
    } catch (const std::exception &error) {
        std::cerr << "on-desktop: " << error.what() << "\n";
        return 1;
    }
}
