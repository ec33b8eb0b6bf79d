/*
 * Reads an xtrace log line by line and picks out the first client's traffic by its line prefix.
 * Requests are split into extension, name and fields, with atoms shortened to their quoted names;
 * replies are only counted. A file that cannot be opened gives no requests and no replies, as an
 * empty one does.
 */
#include "trace.h"

#include <fstream>

namespace harness {

namespace {

// Lines of the first client: "000:<:" for its requests, "000:>:" for what
// the server sends it.
constexpr const char *request_prefix = "000:<:";
constexpr const char *reply_prefix = "000:>:";

bool starts_with(const std::string &line, const char *prefix)
{
    return line.rfind(prefix, 0) == 0;
}

}  // namespace

std::vector<Request> requests_in_trace(const std::string &path)
{
    // Lines look like "000:<:0019: 48: Request(1): CreateWindow depth=0x18 ..." or
    // "000:<:0020: 24: GLX-Request(150,3): glXCreateContext context=...".
    std::vector<Request> requests;
    std::ifstream trace(path);
    for (std::string line; std::getline(trace, line);) {
        if (!starts_with(line, request_prefix)) {
            continue;
        }
        size_t request = line.find("Request(");
        size_t colon = line.find("): ", request);
        // The last ": " before the request ends the length column: in "48: Request(" it lies two
        // characters before "Request(", so the extension stays empty. In "24: GLX-Request(" four
        // characters lie between, and the three of "GLX" are kept.
        size_t start = line.rfind(": ", request);
        if (request == std::string::npos || colon == std::string::npos || start == std::string::npos) {
            continue;
        }
        Request r;
        if (request > start + 2) {
            r.extension = line.substr(start + 2, request - start - 3);  // "GLX-" without its dash
        }
        std::string rest = line.substr(colon + 3);
        size_t space = rest.find(' ');
        r.name = rest.substr(0, space);
        std::string fields = space == std::string::npos ? "" : rest.substr(space + 1);
        // Atoms appear as 0xee("WM_PROTOCOLS"): keep the name alone.
        for (size_t at; (at = fields.find("(\"")) != std::string::npos;) {
            size_t number = fields.rfind("0x", at);
            size_t end = fields.find("\")", at + 2);
            // Without this break an unpaired bracket would be found again forever.
            if (number == std::string::npos || end == std::string::npos) {
                break;
            }
            // The copy runs from the opening quote to the closing one, so 0xee("WM_PROTOCOLS")
            // becomes "WM_PROTOCOLS", quotes included.
            fields.replace(number, end + 2 - number, fields.substr(at + 1, end - at));
        }
        r.fields = fields;
        requests.push_back(r);
    }
    return requests;
}

size_t replies_in_trace(const std::string &path)
{
    size_t replies = 0;
    std::ifstream trace(path);
    for (std::string line; std::getline(trace, line);) {
        // Events carry the same prefix, so the text decides.
        if (starts_with(line, reply_prefix) && line.find("Reply to ") != std::string::npos) {
            ++replies;
        }
    }
    return replies;
}

}  // namespace harness
