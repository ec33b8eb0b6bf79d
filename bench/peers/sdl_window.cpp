// glwindow's job written with SDL2, for the benchmark: an 800 x 600
// single-buffered GL window that draws the red square on every exposure,
// quits on q or the close button, and prints the elapsed seconds on every
// second mouse press.

#include <SDL.h>
#include <SDL_opengl.h>

#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

// Needs a current GL context. No matrix is set, so the corners are in clip coordinates: ±0.5 spans
// half of each axis, 400 x 300 pixels in an 800 x 600 window.
void draw()
{
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glBegin(GL_QUADS);
    glColor3f(1.0f, 0.0f, 0.0f);
    glVertex2f(-0.5f, -0.5f);
    glVertex2f(0.5f, -0.5f);
    glVertex2f(0.5f, 0.5f);
    glVertex2f(-0.5f, 0.5f);
    glEnd();
    // With a single buffer there is no swap to push the commands out, so the flush does it.
    glFlush();
}

}  // namespace

int main(int, char **)
{
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        return 1;
    }
    // SDL reads these attributes when it creates the window, so they must be set before it.
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 0);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
    SDL_Window *window =
        SDL_CreateWindow("sdl", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 800, 600, SDL_WINDOW_OPENGL);
    if (window == nullptr) {
        SDL_Quit();
        return 1;
    }
    // This also makes the context current, which draw() relies on.
    SDL_GLContext context = SDL_GL_CreateContext(window);
    bool quit = false;
    bool stopwatch_idle = true;
    long stopwatch_value = 0;
    SDL_Event event;
    // SDL_WaitEvent returns 0 on an error, which ends the loop as well.
    while (!quit && SDL_WaitEvent(&event) != 0) {
        switch (event.type) {
        case SDL_QUIT:
            quit = true;
            break;
        case SDL_WINDOWEVENT:
            if (event.window.event == SDL_WINDOWEVENT_EXPOSED) {
                draw();
            }
            break;
        case SDL_TEXTINPUT:
            // The whole text must be "q". The assignment cannot undo an earlier quit, since the
            // loop ends once it is true.
            quit = std::strcmp(event.text.text, "q") == 0;
            break;
        case SDL_MOUSEBUTTONDOWN:
            if (stopwatch_idle) {
                stopwatch_idle = false;
                // Holds the start time until the next press turns it into a difference: presses at
                // 1000 and 1007 print 7.
                stopwatch_value = std::time(nullptr);
            } else {
                stopwatch_idle = true;
                stopwatch_value = std::time(nullptr) - stopwatch_value;
                std::printf("%ld\n", stopwatch_value);
            }
            break;
        default:
            break;
        }
    }
    SDL_GL_DeleteContext(context);
    SDL_DestroyWindow(window);
    SDL_Quit();
    return 0;
}
