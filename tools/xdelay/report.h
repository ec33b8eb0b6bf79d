// xdelay's report: a line for each connection, with what it carried. The
// proxy writes it (xdelay.cpp); its test and the benchmark read it back.
//
//   connection=1 state=open ms=12.5 requests=4 replies=2 errors=1 events=2 waits=3 up_bytes=96 down_bytes=192
//
// The lines of a snapshot (SIGUSR1) are followed by a line "snapshot".
#pragma once

#include <array>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>

namespace xdelay {

// What a connection carried. `waits` is the figure for round trips paid: the
// number of times the client, having sent something, sent nothing more
// until data from the server reached it. It is counted when the proxy hands
// the client the first bytes from the server after the client last sent.
// It is chosen over the count of replies because that is what a slow link
// charges for: a client that sends ten requests and then reads their ten
// replies (as XCB lets it, and Mesa does) pays one round trip, not ten; a
// client that waits for an event (Expose after MapWindow) pays one though no
// reply comes; and the count does not depend on parsing the protocol right.
// It is an upper bound: a client that was busy rather than blocked when the
// server's bytes came also counts. The replies and errors are counted as
// well, from the protocol, for comparison with a protocol trace.
struct Counts {
    std::uint64_t requests = 0, replies = 0, errors = 0, events = 0, waits = 0;
    std::uint64_t up_bytes = 0, down_bytes = 0;  // client to server, server to client
};

// Each count with its name in the line, in the line's order.
struct CountField {
    const char *name;
    std::uint64_t Counts::*count;
};
inline constexpr std::array<CountField, 7> count_fields{{
    {.name = "requests", .count = &Counts::requests},
    {.name = "replies", .count = &Counts::replies},
    {.name = "errors", .count = &Counts::errors},
    {.name = "events", .count = &Counts::events},
    {.name = "waits", .count = &Counts::waits},
    {.name = "up_bytes", .count = &Counts::up_bytes},
    {.name = "down_bytes", .count = &Counts::down_bytes},
}};

inline Counts &operator+=(Counts &sum, const Counts &more)
{
    for (const CountField &field : count_fields) {
        sum.*field.count += more.*field.count;
    }
    return sum;
}

// One connection's line.
struct Report {
    int connection = 0;  // numbered from 1, in the order they were accepted
    std::string state;   // "open" (a snapshot), "closed", or "stopped" (open as xdelay ended)
    double ms = 0;       // since the connection was accepted
    Counts counts;
};

inline constexpr char snapshot_line[] = "snapshot";

// The line, without its newline.
inline std::string report_line(const Report &report)
{
    char ms[32];
    std::snprintf(ms, sizeof ms, "%.1f", report.ms);
    std::string line = "connection=";
    line += std::to_string(report.connection);
    line += " state=";
    line += report.state;
    line += " ms=";
    line += ms;
    for (const CountField &field : count_fields) {
        line += ' ';
        line += field.name;
        line += '=';
        line += std::to_string(report.counts.*field.count);
    }
    return line;
}

using Fields = std::map<std::string, std::string, std::less<>>;

// The words "name=value" of a line.
inline Fields fields_of(const std::string &line)
{
    Fields fields;
    std::istringstream words(line);
    for (std::string word; words >> word;) {
        const auto equals = word.find('=');
        if (equals != std::string::npos) {
            fields[word.substr(0, equals)] = word.substr(equals + 1);
        }
    }
    return fields;
}

// Reads the field `name` as a number into `value`; false if it is missing
// or not wholly a number.
template <typename Number> bool read_field(const Fields &fields, const char *name, Number &value)
{
    const auto found = fields.find(name);
    if (found == fields.end()) {
        return false;
    }
    const std::string &text = found->second;
    const char *end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    return error == std::errc() && stop == end;
}

// The report that a line holds; none for any other line (the port, the
// snapshot's end) or for one that lacks a field.
inline std::optional<Report> parse_report(const std::string &line)
{
    const Fields fields = fields_of(line);
    Report report;
    const auto state = fields.find("state");
    if (state == fields.end() || !read_field(fields, "connection", report.connection) ||
        !read_field(fields, "ms", report.ms)) {
        return std::nullopt;
    }
    report.state = state->second;
    for (const CountField &field : count_fields) {
        if (!read_field(fields, field.name, report.counts.*field.count)) {
            return std::nullopt;
        }
    }
    return report;
}

}  // namespace xdelay
