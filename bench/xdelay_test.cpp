// xdelay, the benchmark's delaying proxy, between a client and a server that
// this test plays itself over loopback TCP: what it passes on, in what
// order, not before its time, what it counts, and that a close goes through.

#include <gtest/gtest.h>

#include "process.h"
#include "tool_paths.h"
#include "wait.h"

#include "loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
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

class Xdelay : public testing::TestWithParam<Case> {};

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

// Waits for one socket to be readable, with a deadline.
bool readable(int fd)
{
    pollfd p{fd, POLLIN, 0};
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

void send_all(int fd, const std::string &bytes)
{
    ASSERT_EQ(send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
}

double ms_since(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The fields of the last line of xdelay's output that starts with `state`.
std::string last_report(Process &proxy, const std::string &state)
{
    std::string found;
    for (const auto &line : lines_of(proxy.out())) {
        if (line.find("state=" + state + " ") != std::string::npos) {
            found = line;
        }
    }
    return found;
}

TEST_P(Xdelay, PassesBothStreamsOnInOrderAfterTheRoundTripAndCountsWhatTheClientWaitedFor)
{
    const Case &c = GetParam();
    const bool big = c.byte_order == 'B';
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0) << std::strerror(errno);
    sockaddr_in address = loopback(0);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    socklen_t size = sizeof address;
    getsockname(listener, reinterpret_cast<sockaddr *>(&address), &size);

    Process proxy(tools::xdelay,
                  {"--rtt", std::to_string(c.rtt_ms), "--server-port", std::to_string(ntohs(address.sin_port))});
    ASSERT_TRUE(wait_until([&] { return proxy.out().find('\n') != std::string::npos || !proxy.running(); }))
        << proxy.err();
    const int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(client, 0) << std::strerror(errno);
    sockaddr_in proxy_address = loopback(std::stoi(proxy.out()));
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr *>(&proxy_address), sizeof proxy_address), 0)
        << proxy.out() << proxy.err();
    ASSERT_TRUE(readable(listener)) << "xdelay did not connect to the server";
    const int server = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(server, 0);

    // The set-up: a header with the lengths of an authorization's name and
    // data, both padded; then the server's answer with 2 words more.
    const std::string name = "MIT-MAGIC-COOKIE-1";
    const std::string setup = std::string{c.byte_order, 0} + card16(big, 11) + card16(big, 0) +
                              card16(big, static_cast<unsigned>(name.size())) + card16(big, 16) + card16(big, 0) +
                              name + std::string(2, '\0') + std::string(16, 'k');
    const std::string accepted =
        std::string{1, 0} + card16(big, 11) + card16(big, 0) + card16(big, 2) + std::string(8, 'a');
    // Three requests, the second a BIG-REQUESTS one (length 0, then 3 words),
    // answered by a reply, a reply with 2 words more, and an error.
    const std::string requests = std::string{43, 0} + card16(big, 1) + std::string{98, 0} + card16(big, 0) +
                                 card32(big, 3) + std::string(4, 'r') + std::string{1, 0} + card16(big, 2) +
                                 std::string(4, 'r');
    const std::string answers = unit32(big, 1, 0) + unit32(big, 1, 2) + unit32(big, 0, 0);
    // One more request, answered by an Expose event and a GenericEvent of 1 word more.
    const std::string last_request = std::string{43, 0} + card16(big, 1);
    const std::string events = unit32(big, 12, 0) + unit32(big, 35, 1);

    auto start = Clock::now();
    send_all(client, setup);
    EXPECT_EQ(read_exactly(server, setup.size()), setup);
    send_all(server, accepted);
    EXPECT_EQ(read_exactly(client, accepted.size()), accepted);
    EXPECT_GE(ms_since(start), c.rtt_ms);

    // Sent in pieces, so that units are cut across the chunks xdelay reads.
    start = Clock::now();
    send_all(client, requests.substr(0, 6));
    EXPECT_EQ(read_exactly(server, 6), requests.substr(0, 6));
    send_all(client, requests.substr(6));
    EXPECT_EQ(read_exactly(server, requests.size() - 6), requests.substr(6));
    send_all(server, answers.substr(0, 36));
    EXPECT_EQ(read_exactly(client, 36), answers.substr(0, 36));
    send_all(server, answers.substr(36));
    EXPECT_EQ(read_exactly(client, answers.size() - 36), answers.substr(36));
    EXPECT_GE(ms_since(start), c.rtt_ms);

    send_all(client, last_request);
    EXPECT_EQ(read_exactly(server, last_request.size()), last_request);
    send_all(server, events);
    EXPECT_EQ(read_exactly(client, events.size()), events);

    proxy.kill(SIGUSR1);
    ASSERT_TRUE(wait_until([&] { return !last_report(proxy, "open").empty(); })) << proxy.out() << proxy.err();
    const std::string report = last_report(proxy, "open");
    for (const char *count : {"requests=4 ", "replies=2 ", "errors=1 ", "events=2 ", "waits=3 "}) {
        EXPECT_NE(report.find(count), std::string::npos) << count << "in: " << report;
    }

    // The client's close reaches the server, and the server's the client.
    close(client);
    EXPECT_EQ(read_exactly(server, 1), "");
    close(server);
    EXPECT_TRUE(wait_until([&] { return !last_report(proxy, "closed").empty(); })) << proxy.out();
    close(listener);
}

INSTANTIATE_TEST_SUITE_P(Links, Xdelay,
                         testing::Values(Case{"LsbFirstAtZero", 'l', 0}, Case{"MsbFirstAtZero", 'B', 0},
                                         Case{"LsbFirstAt40ms", 'l', 40}, Case{"MsbFirstAt40ms", 'B', 40}),
                         [](const testing::TestParamInfo<Case> &info) { return info.param.name; });

}  // namespace
