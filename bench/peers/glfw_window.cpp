// glwindow's job written with GLFW, for the benchmark: an 800 x 600
// single-buffered GL window that draws the red square whenever it must be
// refreshed, quits on q or the close button, and prints the elapsed seconds
// on every second mouse press.

#include <GLFW/glfw3.h>

#include <cstdio>
#include <ctime>

namespace {

bool stopwatch_idle = true;
long stopwatch_value = 0;

void draw(GLFWwindow *)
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
    glFlush();
}

void typed(GLFWwindow *window, unsigned int codepoint)
{
    if (codepoint == 'q') {
        glfwSetWindowShouldClose(window, GLFW_TRUE);
    }
}

void pressed(GLFWwindow *, int, int action, int)
{
    if (action != GLFW_PRESS) {
        return;
    }
    if (stopwatch_idle) {
        stopwatch_idle = false;
        stopwatch_value = std::time(nullptr);
    } else {
        stopwatch_idle = true;
        stopwatch_value = std::time(nullptr) - stopwatch_value;
        std::printf("%ld\n", stopwatch_value);
    }
}

}  // namespace

int main()
{
    if (glfwInit() == GLFW_FALSE) {
        return 1;
    }
    glfwWindowHint(GLFW_DOUBLEBUFFER, GLFW_FALSE);
    glfwWindowHint(GLFW_DEPTH_BITS, 24);
    GLFWwindow *window = glfwCreateWindow(800, 600, "glfw", nullptr, nullptr);
    if (window == nullptr) {
        glfwTerminate();
        return 1;
    }
    glfwMakeContextCurrent(window);
    glfwSetWindowRefreshCallback(window, draw);
    glfwSetCharCallback(window, typed);
    glfwSetMouseButtonCallback(window, pressed);
    while (glfwWindowShouldClose(window) == GLFW_FALSE) {
        glfwWaitEvents();
    }
    glfwDestroyWindow(window);
    glfwTerminate();
    return 0;
}
