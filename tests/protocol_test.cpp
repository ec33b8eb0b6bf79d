// The X requests each program makes, read off the wire through the xtrace
// proxy and compared, in order, with the requests the program is meant to make.

#include <gtest/gtest.h>

#include "cases.h"
#include "fixture.h"
#include "idle.h"
#include "platform.h"
#include "trace.h"

#include <GL/gl.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iomanip>
#include <set>
#include <sstream>

using namespace harness;

namespace {

// Requests that Xlib and Mesa send on their own, which are not the program's:
// Xlib's connection set-up (BIG-REQUESTS, the RESOURCE_MANAGER property, the
// default GC), its round trips (GetInputFocus), its keyboard tracking for
// XLookupString (XKEYBOARD: events selected on the keyboard, not on the
// window), and Mesa's GLX queries (its indirect context asks for strings and
// limits on its own) and software rendering (GCs, GetGeometry, MIT-SHM images).
bool library_housekeeping(const Request &request)
{
    static const std::set<std::string> core{"QueryExtension", "CreateGC", "FreeGC", "GetInputFocus", "GetGeometry"};
    static const std::set<std::string> glx{"glXQueryServerString",     "glXQueryVersion",     "glXGetVisualConfigs",
                                           "glXGetFBConfigs",          "glXSetClientInfoARB", "glXSetClientInfo2ARB",
                                           "glXGetDrawableAttributes", "glGetString",         "glGetIntegerv",
                                           "glXVendorPrivateWithReply"};
    if (request.extension.empty()) {
        return core.count(request.name) != 0 ||
               (request.name == "GetProperty" && request.fields.find("\"RESOURCE_MANAGER\"") != std::string::npos);
    }
    if (request.extension == "GLX") {
        return glx.count(request.name) != 0;
    }
    return true;
}

std::string hex(unsigned long value, int digits = 8)
{
    std::ostringstream out;
    out << "0x" << std::hex << std::setw(digits) << std::setfill('0') << value;
    return out.str();
}

// A traced run of a program on a private desktop: the program under test is
// the tracer, which the server sees as the client and which ends with the
// program's status.
class Traced : public ProgramTest {
protected:
    Traced() : log(folder.path() + "/requests.log") {}

    void start_traced(const Program &traced, const Environment &env = {})
    {
        skip_unless_it_draws_here(traced, {.env = env});
        if (IsSkipped()) {
            return;
        }
        if (!desktop) {
            start_desktop();
        }
        start(traced, {.env = env, .wrapper = desktop->tracer(log)});
        auto found = desktop->wait_for_window(*program);
        ASSERT_TRUE(found) << found.seen();
        window = *found;
        auto child = wait_for_child(*program);
        ASSERT_TRUE(child) << child.seen();
        traced_pid = *child;
        XWindowAttributes attributes;
        ASSERT_TRUE(x().attributes(window, &attributes));
        names = {{hex(x().root()), "root"},
                 {hex(window), "window"},
                 {hex(attributes.colormap), "colormap"},
                 {hex(XVisualIDFromVisual(attributes.visual)), "visual"},
                 {"visual_id=" + std::to_string(XVisualIDFromVisual(attributes.visual)), "visual_id=visual"},
                 {"depth=" + hex(static_cast<unsigned long>(attributes.depth), 2),
                  "depth=" + std::to_string(attributes.depth)}};
    }

    // Runs the program to its end against a server that goes down under it,
    // without asking the server anything: the ids are named from the
    // program's own CreateColormap and CreateWindow.
    std::optional<ExitStatus> run_to_end(const Program &traced, const Environment &env = {})
    {
        start(traced, {.env = env, .wrapper = desktop->tracer(log)});
        auto status = program->wait_exit();
        names = {{hex(x().root()), "root"}};
        auto field = [](const std::string &fields, const std::string &key) {
            auto start = fields.find(key);
            if (start == std::string::npos) {
                return std::string();
            }
            start += key.size();
            return fields.substr(start, fields.find(' ', start) - start);
        };
        for (const auto &request : requests_in_trace(log)) {
            if (request.name == "CreateColormap") {
                names[field(request.fields, "mid=")] = "colormap";
            } else if (request.name == "CreateWindow") {
                names[field(request.fields, "window=")] = "window";
                const std::string visual = field(request.fields, "visual=");
                names[visual] = "visual";
                names["visual_id=" + std::to_string(std::stoul(visual, nullptr, 16))] = "visual_id=visual";
                const std::string depth = field(request.fields, "depth=");
                names["depth=" + depth] = "depth=" + std::to_string(std::stoul(depth, nullptr, 16));
            }
        }
        return status;
    }

    // Whether the program sits idle in its event wait, or what it was seen doing.
    ::testing::AssertionResult idle()
    {
        if (auto idle = wait_idle(traced_pid, x().display()); !idle) {
            return ::testing::AssertionFailure() << idle.seen();
        }
        return ::testing::AssertionSuccess();
    }

    // The program's own requests so far, with the ids it was given shown by name.
    std::vector<std::string> own_requests()
    {
        std::vector<std::string> result;
        for (const auto &request : requests_in_trace(log)) {
            if (library_housekeeping(request)) {
                continue;
            }
            std::string text = request.name + " " + request.fields;
            if (request.name == "glXCreateContext" && names.count("context") == 0) {
                auto start = text.find("context=") + 8;
                names[text.substr(start, 10)] = "context";
            }
            for (const auto &[id, name] : names) {
                for (size_t at; (at = text.find(id)) != std::string::npos;) {
                    text.replace(at, id.size(), name);
                }
            }
            result.push_back(text);
        }
        return result;
    }

    size_t request_count() { return requests_in_trace(log).size(); }

    pid_t traced_pid = 0;
    const TemporaryFolder folder{"requests"};  // private, removed with the log
    std::string log;
    std::map<std::string, std::string> names;
};

// Compares request lists in order and prints both side by side when they differ.
void expect_requests(const std::vector<std::string> &actual, const std::vector<std::string> &expected)
{
    if (actual == expected) {
        return;
    }
    std::ostringstream table;
    for (size_t i = 0; i < std::max(actual.size(), expected.size()); ++i) {
        const std::string &e = i < expected.size() ? expected[i] : "(none)";
        const std::string &a = i < actual.size() ? actual[i] : "(none)";
        table << (e == a ? "   " : "!! ") << std::setw(2) << i << "  expected: " << e << "\n"
              << "               actual: " << a << "\n";
    }
    ADD_FAILURE() << "requests differ:\n" << table.str();
}

// --- glwindow ------------------------------------------------------------------

const std::vector<std::string> glwindow_setup{
    "CreateColormap alloc=None(0x00) mid=colormap window=root visual=visual",
    "CreateWindow depth=24 window=window parent=root x=0 y=0 width=800 height=600 border-width=0 "
    "class=InputOutput(0x0001) visual=visual value-list={background-pixel=0x00000000 border-pixel=0x00000000 "
    "event-mask=KeyPress,ButtonPress,Exposure colormap=colormap}",
    "ClearArea exposures=false(0x00) window=window x=0 y=0 width=0 height=0",
    // The close protocol is in place before the window manager sees the window.
    "InternAtom only-if-exists=false(0x00) name='WM_DELETE_WINDOW'",
    // XSetWMProtocols interns the property's name itself.
    "InternAtom only-if-exists=false(0x00) name='WM_PROTOCOLS'",
    "ChangeProperty mode=Replace(0x00) window=window property=\"WM_PROTOCOLS\" type=\"ATOM\" "
    "data=\"WM_DELETE_WINDOW\";",
    // XMapRaised: raise, then map.
    "ConfigureWindow window=window values={stack-mode=Above(0x00)}",
    "MapWindow window=window",
};

// The bytes of the 32-bit words of a render command's parameters as xtrace
// shows them, which it does not decode: in the client's byte order, this
// machine's, as GLX's render commands travel.
std::string render_words(std::initializer_list<std::uint32_t> words)
{
    std::string text;
    for (const std::uint32_t word : words) {
        std::array<unsigned char, sizeof word> bytes{};
        std::memcpy(bytes.data(), &word, sizeof word);
        for (const unsigned char byte : bytes) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "%s0x%02x", text.empty() ? "" : ",", byte);
            text += hex;
        }
    }
    return text;
}
// The same for floating-point parameters.
std::string render_floats(std::initializer_list<float> values)
{
    std::string text;
    for (const float value : values) {
        if (!text.empty()) {
            text += ',';
        }
        text += render_words({std::bit_cast<std::uint32_t>(value)});
    }
    return text;
}
// A render command whose parameters xtrace shows as bytes.
std::string undecoded(const std::string &command, const std::string &bytes)
{
    return "{command=" + command + " unknown=" + bytes + ";},";
}

// One drawing of the scene, as the server's indirect GLX receives it.
const std::string glwindow_scene =
    std::string("glXRender context_tag=0x00000001 render commands=") +
    undecoded("unknown:0x008b", render_words({GL_BLEND})) +  // glEnable
    undecoded("BlendFunc(0x00a0)", render_words({GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA})) +
    undecoded("ClearColor(0x0082)", render_floats({0.0F, 0.0F, 0.0F, 0.0F})) +
    "{command=Clear(0x007f) mask=0x00004000 },"  // GL_COLOR_BUFFER_BIT
    "{command=Begin(0x0004) mode=QUADS(0x00000007) }," +
    undecoded("Color3fv(0x0008)", render_floats({1.0F, 0.0F, 0.0F})) +
    undecoded("Vertex2fv(0x0042)", render_floats({-0.5F, -0.5F})) +
    undecoded("Vertex2fv(0x0042)", render_floats({0.5F, -0.5F})) +
    undecoded("Vertex2fv(0x0042)", render_floats({0.5F, 0.5F})) +
    undecoded("Vertex2fv(0x0042)", render_floats({-0.5F, 0.5F})) + "{command=End(0x0017) };";
const std::string glwindow_flush = "glFlush context_tag=0x00000001";
const std::string glwindow_swap = "glXSwapBuffers context_tag=0x00000001 drawable=window";

// DestroyWindow comes last: what follows it on the wire is the libraries'
// clean-up as the connection closes (the default GC freed, a last round
// trip, Mesa's shared-memory segment detached), all of kinds that
// library_housekeeping sets apart.
const std::vector<std::string> glwindow_teardown{"glXDestroyContext context=context", "DestroyWindow window=window"};

std::vector<std::string> joined(std::initializer_list<std::vector<std::string>> parts)
{
    std::vector<std::string> all;
    for (const auto &part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

using GlwindowProtocol = Traced;

TEST_F(GlwindowProtocol, DirectRendering)
{
    // With a direct context, binding it and drawing go through Mesa's own
    // software rendering; no GLX request makes the context current.
    ASSERT_NO_FATAL_FAILURE(start_traced(glwindow()));
    if (IsSkipped()) {
        return;
    }
    ASSERT_TRUE(x().wait_for([&] { return first_frame_shown(x(), window, glwindow(), Sizing::by_program); }));
    ASSERT_TRUE(idle());
    input().move_pointer(window, glwindow().middle().x, glwindow().middle().y);
    input().key(window, "q");
    EXPECT_EQ(program->wait_exit(), exited_with(0));
    expect_requests(own_requests(), joined({glwindow_setup,
                                            {"glXCreateContext context=context visual_id=visual screen=0x00000000 "
                                             "share_list=0x00000000 is_direct=1",
                                             "glXIsDirect context=context"},
                                            glwindow_teardown}));
}

// Mesa's GL through the server's GLX.
const Environment indirect_rendering{{"LIBGL_ALWAYS_INDIRECT", "1"}};

// A context that renders through the server shows every GL call on the wire.
class GlwindowIndirectProtocol : public Traced {
protected:
    void SetUp() override
    {
        start_desktop(desktop_named("bare-x"), {.xvfb_args = {"+iglx"}});
        if (auto fault = indirect_glx_fault()) {
            // Where the server goes down under indirect GLX, it does so as
            // glwindow binds its context: the requests up to there are checked.
            EXPECT_EQ(run_to_end(glwindow(), indirect_rendering), exited_with(1));
            EXPECT_TRUE(desktop->wait_server_exit()) << "the server outlived glwindow's indirect context";
            expect_requests(own_requests(), setup);
            GTEST_SKIP() << *fault;
        }
        ASSERT_NO_FATAL_FAILURE(start_traced(glwindow(), indirect_rendering));
        ASSERT_TRUE(wait_until([&] {
            auto requests = own_requests();
            return std::find(requests.begin(), requests.end(), glwindow_swap) != requests.end();
        })) << "the first exposure was never drawn";
        ASSERT_TRUE(idle());
    }

    void quit()
    {
        input().move_pointer(window, glwindow().middle().x, glwindow().middle().y);
        input().key(window, "q");
        EXPECT_EQ(program->wait_exit(), exited_with(0));
    }

    const std::vector<std::string> setup = joined(
        {glwindow_setup,
         {"glXCreateContext context=context visual_id=visual screen=0x00000000 share_list=0x00000000 is_direct=0",
          "glXIsDirect context=context", "glXMakeCurrent drawable=window context=context old_context_tag=0x00000000"}});
};

TEST_F(GlwindowIndirectProtocol, DrawsFlushesAndSwapsOnTheFirstExposure)
{
    quit();
    expect_requests(own_requests(),
                    joined({setup, {glwindow_scene, glwindow_flush, glwindow_swap}, glwindow_teardown}));
}

TEST_F(GlwindowIndirectProtocol, ASeriesOfExposuresDrawsOnceAndSwapsOnEach)
{
    // Three exposures whose counts run 2, 1, 0, sent by another client.
    for (int count : {2, 1, 0}) {
        XEvent event{};
        event.xexpose.type = Expose;
        event.xexpose.window = window;
        event.xexpose.width = 10;
        event.xexpose.height = 10;
        event.xexpose.count = count;
        XSendEvent(x().display(), window, False, ExposureMask, &event);
    }
    x().sync();
    ASSERT_TRUE(idle());
    quit();
    expect_requests(own_requests(),
                    joined({setup,
                            {glwindow_scene, glwindow_flush, glwindow_swap},
                            {glwindow_swap, glwindow_swap, glwindow_scene, glwindow_flush, glwindow_swap},
                            glwindow_teardown}));
}

// --- transparent ---------------------------------------------------------------

using TransparentProtocol = Traced;

TEST_F(TransparentProtocol, SetUpWaitAndTearDown)
{
    start_traced(transparent());
    ASSERT_TRUE(idle());
    // Client messages that are not the close request, then the close request.
    // The loop looks both atoms up for each message, and Xlib answers from its
    // cache, since both were interned at start-up: no request goes out.
    x().send_client_message(window, x().atom("WM_PROTOCOLS"), 32, x().atom("WM_TAKE_FOCUS"));
    x().send_client_message(window, x().atom("TRANSPARENT_TEST"), 32, x().atom("WM_DELETE_WINDOW"));
    ASSERT_TRUE(idle());
    close_request();
    EXPECT_EQ(program->wait_exit(), exited_with(0));
    expect_requests(own_requests(),
                    {
                        "CreateColormap alloc=None(0x00) mid=colormap window=root visual=visual",
                        "CreateWindow depth=32 window=window parent=root x=0 y=0 width=300 height=200 border-width=0 "
                        "class=InputOutput(0x0001) visual=visual value-list={background-pixel=0x00000000 "
                        "border-pixel=0x00000000 colormap=colormap}",
                        "ChangeWindowAttributes window=window value-list={event-mask=StructureNotify}",
                        "InternAtom only-if-exists=false(0x00) name='WM_DELETE_WINDOW'",
                        "InternAtom only-if-exists=false(0x00) name='WM_PROTOCOLS'",
                        "ChangeProperty mode=Replace(0x00) window=window property=\"WM_PROTOCOLS\" type=\"ATOM\" "
                        "data=\"WM_DELETE_WINDOW\";",
                        "MapWindow window=window",
                        // Closing: DestroyWindow is the program's last request; Xlib's own
                        // clean-up (FreeGC, GetInputFocus) follows as the connection closes.
                        "DestroyWindow window=window",
                    });
}

// --- Idle ----------------------------------------------------------------------

class Idle : public Traced, public ::testing::WithParamInterface<const Program *> {};

TEST_P(Idle, NoRequestWhileNoEventArrives)
{
    ASSERT_NO_FATAL_FAILURE(start_traced(*GetParam()));
    if (IsSkipped()) {
        return;
    }
    // Idle once its first frame is drawn: before it, the first exposure may
    // still be on its way.
    ASSERT_TRUE(x().wait_for([&] { return first_frame_shown(x(), window, *GetParam(), Sizing::by_program); }));
    ASSERT_TRUE(idle());
    const size_t before = request_count();
    // Watch the wire for a while: a program that polls or redraws on a timer
    // would show here.
    EXPECT_FALSE(wait_until([&] { return request_count() != before; }, quiet_period));
    EXPECT_TRUE(program->running());
}

INSTANTIATE_TEST_SUITE_P(, Idle, ::testing::Values(&glwindow(), &transparent()),
                         [](const auto &info) { return case_name(*info.param); });

}  // namespace
