/*
 * Runs one GLX client against an X server of its own and sorts the outcome three ways: nothing
 * when both fare well, a reason when the server ends, a failure otherwise. The client's exit is
 * awaited first, and the server's output is read only once the server has ended.
 */
#include "platform.h"
#include "failure.h"

#include "desktop.h"
#include "idle.h"
#include "tool_paths.h"

#include <sstream>
#include <vector>

namespace harness {

std::optional<std::string> indirect_glx_fault()
{
    Desktop desktop(desktop_named("bare-x"), {.xvfb_args = {"+iglx"}});
    auto glxinfo = desktop.start(tools::glxinfo, {.args = {"-B"}, .env = {{"LIBGL_ALWAYS_INDIRECT", "1"}}});
    auto status = glxinfo->wait_exit();
    if (!status) {
        fail("glxinfo -B, run indirectly, did not end; it wrote: " + glxinfo->out() + glxinfo->err());
    }
    const bool indirect = glxinfo->out().find("direct rendering: No") != std::string::npos;
    // A zero status alone is not enough, since glxinfo could also succeed with a direct context.
    if (*status == exited_with(0) && indirect && !desktop.wait_server_exit(no_wait)) {
        return std::nullopt;
    }
    // Waits this time, as the server may still be going down when its client has already ended.
    auto server_status = desktop.wait_server_exit();
    if (!server_status) {
        std::ostringstream what;
        what << "glxinfo -B, run indirectly against Xvfb +iglx, ended with " << *status
             << (indirect ? "" : " without an indirect context")
             << " and the server runs on; glxinfo wrote: " << glxinfo->out() << glxinfo->err();
        fail(what.str());
    }
    // Xvfb's last words: "Fatal server error:", "Caught signal 11 ...".
    std::vector<std::string> words;
    for (auto line : lines_of(desktop.server_output())) {
        if (line.rfind("(EE)", 0) == 0) {
            line.erase(0, 4);
        }
        // "(EE) Fatal server error:" becomes "Fatal server error:"; a line of spaces alone finds
        // npos, is erased whole and is dropped.
        line.erase(0, line.find_first_not_of(' '));
        if (!line.empty()) {
            words.push_back(line);
        }
    }
    std::ostringstream reason;
    reason << "this platform does not serve indirect GLX: Xvfb +iglx went down (" << *server_status
           << ") under glxinfo -B run with LIBGL_ALWAYS_INDIRECT=1, which ended with " << *status << "; Xvfb said:";
    // Quotes the last three lines: of 5, those at 2, 3 and 4. The size check keeps the unsigned
    // subtraction from wrapping when there are fewer.
    for (size_t i = words.size() > 3 ? words.size() - 3 : 0; i < words.size(); ++i) {
        reason << " \"" << words[i] << "\"";
    }
    return reason.str();
}

}  // namespace harness
