// The protocol trace: the requests, replies and events of the first client
// of an xtrace log.
#pragma once

#include <string>
#include <vector>

namespace harness {

// One request of the first client, as the xtrace protocol tracer logged it.
struct Request {
    std::string extension;  // empty for core requests
    std::string name;       // "CreateWindow", "glXCreateContext"...
    std::string fields;     // as the tracer writes them, with atoms shown by name alone: "WM_PROTOCOLS"
};
std::vector<Request> requests_in_trace(const std::string &path);

// How many replies the first client waited for: its round trips.
size_t replies_in_trace(const std::string &path);

}  // namespace harness
