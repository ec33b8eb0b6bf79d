// xdelay, the benchmark's delaying proxy, between a client and a server that
// this test plays itself over loopback TCP: what it passes on, in what
// order, not before its time, what it counts, and that a close goes through.

#include <gtest/gtest.h>

#include "process.h"
#include "tool_paths.h"
#include "wait.h"

#include "loopback.h"
#include "report.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

using namespace harness;
using Clock = std::chrono::steady_clock;

namespace {

struct Case {
    std::string name;
    char byte_order;  // 'l' LSB first, 'B' MSB first
    int rtt_ms;
};

void PrintTo(const Case &c, std::ostream *out)
{
    *out << c.name;
}

std::string card16(bool big, unsigned value)
{
    const char high = static_cast<char>((value >> 8) & 0xff), low = static_cast<char>(value & 0xff);
    return big ? std::string{high, low} : std::string{low, high};
}

std::string card32(bool big, unsigned value)
{
    return big ? card16(big, value >> 16) + card16(big, value & 0xffff)
               : card16(big, value & 0xffff) + card16(big, value >> 16);
}

// A unit of 32 bytes that starts with `type`, the rest as the protocol lays it out.
std::string unit32(bool big, char type, unsigned additional_words)
{
    std::string unit = std::string{type, 0} + card16(big, 1) + card32(big, additional_words);
    unit.resize(32, '\0');
    return unit + std::string(size_t{4} * additional_words, 'x');
}

// What the test's client and server send, in the client's byte order.
struct Units {
    std::string setup, accepted;       // the connection set-up and the server's answer
    std::string requests, answers;     // three requests, a reply, a longer reply and an error
    std::string last_request, events;  // one more request, answered by two events
};

Units units_in(char byte_order)
{
    const bool big = byte_order == 'B';
    Units units;
    // The set-up: a header with the lengths of an authorization's name and
    // data, both padded; then the server's answer with 2 words more.
    const std::string name = "MIT-MAGIC-COOKIE-1";
    units.setup = std::string{byte_order, 0} + card16(big, 11) + card16(big, 0) +
                  card16(big, static_cast<unsigned>(name.size())) + card16(big, 16) + card16(big, 0) + name +
                  std::string(2, '\0') + std::string(16, 'k');
    units.accepted = std::string{1, 0} + card16(big, 11) + card16(big, 0) + card16(big, 2) + std::string(8, 'a');
    // Three requests, the second a BIG-REQUESTS one (length 0, then 3 words),
    // answered by a reply, a reply with 2 words more, and an error.
    units.requests = std::string{43, 0} + card16(big, 1) + std::string{98, 0} + card16(big, 0) + card32(big, 3) +
                     std::string(4, 'r') + std::string{1, 0} + card16(big, 2) + std::string(4, 'r');
    units.answers = unit32(big, 1, 0) + unit32(big, 1, 2) + unit32(big, 0, 0);
    // One more request, answered by an Expose event and a GenericEvent of 1 word more.
    units.last_request = std::string{43, 0} + card16(big, 1);
    units.events = unit32(big, 12, 0) + unit32(big, 35, 1);
    return units;
}

// Waits for one socket to be readable, with a deadline.
bool readable(int fd)
{
    pollfd p{.fd = fd, .events = POLLIN, .revents = 0};
    return poll(&p, 1, static_cast<int>(default_timeout.count())) == 1;
}

std::string read_exactly(int fd, size_t size)
{
    std::string bytes;
    char buffer[4096];
    while (bytes.size() < size && readable(fd)) {
        const ssize_t n = recv(fd, buffer, std::min(sizeof buffer, size - bytes.size()), 0);
        if (n <= 0) {
            break;
        }
        bytes.append(buffer, static_cast<size_t>(n));
    }
    return bytes;
}

// Sends `bytes` from one side, and returns what reaches the other.
std::string pass(int from, int to, const std::string &bytes)
{
    if (send(from, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size())) {
        return std::string("(not sent: ") + std::strerror(errno) + ")";
    }
    return read_exactly(to, bytes.size());
}

double ms_since(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// xdelay between the test's own client and server, connected through it.
class Xdelay : public testing::TestWithParam<Case> {
protected:
    void SetUp() override;
    void TearDown() override;

    // The connection set-up, each way.
    void set_up_connection();
    // The three requests and their answers, sent in pieces, so that units
    // are cut across the chunks xdelay reads.
    void exchange_requests();
    // Everything: the set-up, the requests, and a request answered by events.
    void exchange_all();
    // The last line of xdelay's report on a connection in `state`, if any.
    std::optional<xdelay::Report> last_report(const std::string &state);

    Units units;
    int listener = -1, client = -1, server = -1;
    std::unique_ptr<Process> proxy;
};

void Xdelay::SetUp()
{
    units = units_in(GetParam().byte_order);
    listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0) << std::strerror(errno);
    sockaddr_in address = loopback(0);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    socklen_t size = sizeof address;
    getsockname(listener, reinterpret_cast<sockaddr *>(&address), &size);

    proxy = std::make_unique<Process>(tools::xdelay,
                                      StartOptions{.args = {"--rtt", std::to_string(GetParam().rtt_ms), "--server-port",
                                                            std::to_string(ntohs(address.sin_port))}});
    auto started = [&] { return proxy->out().find('\n') != std::string::npos; };
    ASSERT_TRUE(wait_until([&] { return started() || !proxy->running(); }) && started())
        << "xdelay did not write its port: " << proxy->out() << proxy->err();
    client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(client, 0) << std::strerror(errno);
    sockaddr_in proxy_address = loopback(std::stoi(proxy->out()));
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr *>(&proxy_address), sizeof proxy_address), 0)
        << proxy->out() << proxy->err();
    ASSERT_TRUE(readable(listener)) << "xdelay did not connect to the server";
    server = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(server, 0);
}

void Xdelay::TearDown()
{
    for (int fd : {client, server, listener}) {
        if (fd >= 0) {
            close(fd);
        }
    }
}

void Xdelay::set_up_connection()
{
    EXPECT_EQ(pass(client, server, units.setup), units.setup);
    EXPECT_EQ(pass(server, client, units.accepted), units.accepted);
}

void Xdelay::exchange_requests()
{
    const std::string &requests = units.requests, &answers = units.answers;
    EXPECT_EQ(pass(client, server, requests.substr(0, 6)), requests.substr(0, 6));
    EXPECT_EQ(pass(client, server, requests.substr(6)), requests.substr(6));
    EXPECT_EQ(pass(server, client, answers.substr(0, 36)), answers.substr(0, 36));
    EXPECT_EQ(pass(server, client, answers.substr(36)), answers.substr(36));
}

void Xdelay::exchange_all()
{
    set_up_connection();
    exchange_requests();
    EXPECT_EQ(pass(client, server, units.last_request), units.last_request);
    EXPECT_EQ(pass(server, client, units.events), units.events);
}

std::optional<xdelay::Report> Xdelay::last_report(const std::string &state)
{
    std::optional<xdelay::Report> found;
    for (const auto &line : lines_of(proxy->out())) {
        auto report = xdelay::parse_report(line);
        if (report && report->state == state) {
            found = std::move(report);
        }
    }
    return found;
}

TEST_P(Xdelay, PassesTheConnectionSetUpOnAfterTheRoundTrip)
{
    const auto start = Clock::now();
    set_up_connection();
    EXPECT_GE(ms_since(start), GetParam().rtt_ms);
}

TEST_P(Xdelay, PassesUnitsCutAcrossChunksOnInOrderAfterTheRoundTrip)
{
    set_up_connection();
    const auto start = Clock::now();
    exchange_requests();
    EXPECT_GE(ms_since(start), GetParam().rtt_ms);
}

TEST_P(Xdelay, CountsWhatTheClientWaitedFor)
{
    exchange_all();
    proxy->kill(SIGUSR1);
    ASSERT_TRUE(wait_until([&] { return last_report("open").has_value(); })) << proxy->out() << proxy->err();
    const xdelay::Counts counts = last_report("open")->counts;
    EXPECT_EQ(counts.requests, 4u) << proxy->out();
    EXPECT_EQ(counts.replies, 2u) << proxy->out();
    EXPECT_EQ(counts.errors, 1u) << proxy->out();
    EXPECT_EQ(counts.events, 2u) << proxy->out();
    EXPECT_EQ(counts.waits, 3u) << proxy->out();
}

TEST_P(Xdelay, PassesEachSidesCloseOn)
{
    exchange_all();
    // The client's close reaches the server, and the server's the client.
    close(client);
    client = -1;
    EXPECT_EQ(read_exactly(server, 1), "");
    close(server);
    server = -1;
    EXPECT_TRUE(wait_until([&] { return last_report("closed").has_value(); })) << proxy->out();
}

INSTANTIATE_TEST_SUITE_P(Links, Xdelay,
                         testing::Values(Case{.name = "LsbFirstAtZero", .byte_order = 'l', .rtt_ms = 0},
                                         Case{.name = "MsbFirstAtZero", .byte_order = 'B', .rtt_ms = 0},
                                         Case{.name = "LsbFirstAt40ms", .byte_order = 'l', .rtt_ms = 40},
                                         Case{.name = "MsbFirstAt40ms", .byte_order = 'B', .rtt_ms = 40}),
                         [](const testing::TestParamInfo<Case> &info) { return info.param.name; });

// The report's line, as xdelay writes it and the benchmark reads it.
TEST(XdelayReport, ReadsBackTheLineItWrites)
{
    xdelay::Counts counts;
    std::uint64_t value = 1;
    for (const auto &field : xdelay::count_fields) {
        counts.*field.count = value++;  // each its own, so that no two can be taken for each other
    }
    const xdelay::Report written{.connection = 3, .state = "open", .ms = 12.5, .counts = counts};
    const std::string line = xdelay::report_line(written);
    const auto read = xdelay::parse_report(line);
    ASSERT_TRUE(read) << line;
    EXPECT_EQ(read->connection, 3) << line;
    EXPECT_EQ(read->state, "open") << line;
    EXPECT_EQ(read->ms, 12.5) << line;
    for (const auto &field : xdelay::count_fields) {
        EXPECT_EQ(read->counts.*field.count, written.counts.*field.count) << field.name << " in " << line;
    }
}

TEST(XdelayReport, FindsNoReportInTheOtherLines)
{
    for (const char *line : {"40123", xdelay::snapshot_line, "connection=1 state=open ms=1.0 requests=4", ""}) {
        EXPECT_FALSE(xdelay::parse_report(line)) << line;
    }
}

}  // namespace
