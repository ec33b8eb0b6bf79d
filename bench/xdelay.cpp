// xdelay: a delaying proxy for the X protocol's TCP stream, standing in for a
// slow network between X clients and their server.
//
//   xdelay --rtt MS (--display N | --server-port PORT) [--listen PORT] [--stats FILE]
//
// It listens on 127.0.0.1 only (PORT, or one the system chooses) and writes
// the port on standard output, followed by a newline, once it accepts
// clients; a client reaches it as DISPLAY=127.0.0.1:M where M is the port
// minus 6000. Each accepted client is connected to the X server at
// 127.0.0.1:6000+N (or PORT). Every chunk read from either side is held for
// half the round trip and then written to the other side: a chunk read at t
// leaves at t + rtt/2, in the order it came, whatever else is waiting. A
// close travels the same way, after the bytes before it.
//
// Per connection it counts the requests, the replies, errors and events of
// the X protocol, and the waits (see `Counts`). It writes a line of them
// when the connection ends, for every open connection on SIGUSR1 (followed
// by a line "snapshot"), and for every open one on SIGTERM or SIGINT before
// it exits. The lines go to FILE, or else to standard output after the port.

#include "loopback.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <list>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;  // CLOCK_MONOTONIC

// A direction stops reading while this much waits in its queue, so that a
// client drawing faster than the link carries cannot grow the proxy without end.
constexpr size_t queue_limit = 64u << 20;
constexpr size_t read_size = 256u << 10;

volatile sig_atomic_t snapshot_requested = 0;
volatile sig_atomic_t stop_requested = 0;

void on_snapshot(int /*signal*/)
{
    snapshot_requested = 1;
}

void on_stop(int /*signal*/)
{
    stop_requested = 1;
}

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

// Splits one direction's byte stream into the protocol's units: the
// connection set-up, then requests (client to server) or replies, errors
// and events (server to client).
struct Parser {
    bool up = true;  // client to server
    bool set_up = false;
    bool big_endian = false;
    std::uint8_t header[12] = {};
    size_t have = 0;
    std::uint64_t skip = 0;
};

std::uint32_t card16(const Parser &p, size_t at)
{
    return p.big_endian ? (p.header[at] << 8u) | p.header[at + 1] : p.header[at] | (p.header[at + 1] << 8u);
}

std::uint32_t card32(const Parser &p, size_t at)
{
    const std::uint32_t low = card16(p, p.big_endian ? at + 2 : at), high = card16(p, p.big_endian ? at : at + 2);
    return (high << 16u) | low;
}

constexpr std::uint64_t padded(std::uint64_t n)
{
    return (n + 3) & ~std::uint64_t{3};
}

// How many header bytes the parser needs before it knows the unit's length.
size_t header_needed(const Parser &p)
{
    if (p.up) {
        if (!p.set_up) {
            return 12;
        }
        // A request's length is in its second half-word; 0 there means
        // BIG-REQUESTS, with the length in the next word.
        return p.have >= 4 && card16(p, 2) == 0 ? 8 : 4;
    }
    return 8;
}

void parse(Parser &p, Counts &counts, const char *data, size_t size, char &byte_order)
{
    size_t at = 0;
    while (at < size) {
        if (p.skip > 0) {
            const auto take = static_cast<size_t>(std::min<std::uint64_t>(p.skip, size - at));
            p.skip -= take;
            at += take;
            continue;
        }
        if (p.up && !p.set_up && p.have == 0) {
            byte_order = data[at];  // 'B' (MSB first) or 'l' (LSB first)
        }
        p.big_endian = byte_order == 'B';
        p.header[p.have++] = static_cast<std::uint8_t>(data[at++]);
        if (p.have < header_needed(p)) {
            continue;
        }
        std::uint64_t length = 0;
        if (p.up && !p.set_up) {
            length = 12 + padded(card16(p, 6)) + padded(card16(p, 8));
            p.set_up = true;
        } else if (p.up) {
            const std::uint32_t short_length = card16(p, 2);
            length = 4 * std::uint64_t{short_length == 0 ? card32(p, 4) : short_length};
            ++counts.requests;
        } else if (!p.set_up) {
            length = 8 + 4 * std::uint64_t{card16(p, 6)};
            p.set_up = true;
        } else {
            constexpr std::uint8_t error = 0, reply = 1, generic_event = 35;
            const std::uint8_t type = p.header[0] & 0x7fu;  // the top bit marks a sent event
            length = 32;
            if (type == error) {
                ++counts.errors;
            } else if (type == reply) {
                ++counts.replies;
                length += 4 * std::uint64_t{card32(p, 4)};
            } else {
                ++counts.events;
                if (type == generic_event) {
                    length += 4 * std::uint64_t{card32(p, 4)};
                }
            }
        }
        p.skip = length > p.have ? length - p.have : 0;
        p.have = 0;
    }
}

// Bytes read at one time, due at another; empty bytes carry the close.
struct Chunk {
    Clock::time_point due;
    std::string bytes;
    size_t sent = 0;
};

struct Direction {
    int from = -1, to = -1;
    std::deque<Chunk> queue;
    size_t queued = 0;
    bool read_closed = false;  // the close is queued
    bool done = false;         // the close was passed on
    Parser parser;
};

struct Connection {
    int id = 0;
    Clock::time_point opened;
    Direction up, down;
    Counts counts;
    char byte_order = 0;
    bool sent_since_delivery = false;
    bool failed = false;
};

struct Options {
    double rtt_ms = 0;
    int server_port = -1;
    int listen_port = 0;
    std::string stats;
};

FILE *stats_file = stdout;

void report(const Connection &c, const char *state)
{
    const Counts &n = c.counts;
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - c.opened).count();
    std::fprintf(stats_file,
                 "connection=%d state=%s ms=%.1f requests=%llu replies=%llu errors=%llu events=%llu waits=%llu "
                 "up_bytes=%llu down_bytes=%llu\n",
                 c.id, state, ms, static_cast<unsigned long long>(n.requests),
                 static_cast<unsigned long long>(n.replies), static_cast<unsigned long long>(n.errors),
                 static_cast<unsigned long long>(n.events), static_cast<unsigned long long>(n.waits),
                 static_cast<unsigned long long>(n.up_bytes), static_cast<unsigned long long>(n.down_bytes));
    std::fflush(stats_file);
}

void set_nonblocking(int fd)
{
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

void set_nodelay(int fd)
{
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// Reads what one side has sent and queues it for the other.
void read_side(Connection &c, Direction &d, Clock::duration delay)
{
    std::string buffer(read_size, '\0');
    const ssize_t n = recv(d.from, buffer.data(), buffer.size(), 0);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        return;
    }
    const auto now = Clock::now();
    if (n <= 0) {
        d.read_closed = true;
        d.queue.push_back({now + delay, {}, 0});
        return;
    }
    buffer.resize(static_cast<size_t>(n));
    const bool up = &d == &c.up;
    parse(d.parser, c.counts, buffer.data(), buffer.size(), c.byte_order);
    (up ? c.counts.up_bytes : c.counts.down_bytes) += static_cast<std::uint64_t>(n);
    if (up) {
        c.sent_since_delivery = true;
    }
    d.queued += buffer.size();
    d.queue.push_back({now + delay, std::move(buffer), 0});
}

// Writes the chunks that are due, in order, as far as the other side takes them.
void flush(Connection &c, Direction &d, Clock::time_point now)
{
    while (!d.queue.empty() && d.queue.front().due <= now && !c.failed) {
        Chunk &chunk = d.queue.front();
        if (chunk.bytes.empty()) {
            shutdown(d.to, SHUT_WR);
            d.done = true;
            d.queue.pop_front();
            continue;
        }
        const ssize_t n = send(d.to, chunk.bytes.data() + chunk.sent, chunk.bytes.size() - chunk.sent, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                c.failed = true;
            }
            return;
        }
        if (&d == &c.down && chunk.sent == 0 && c.sent_since_delivery) {
            ++c.counts.waits;
            c.sent_since_delivery = false;
        }
        chunk.sent += static_cast<size_t>(n);
        if (chunk.sent < chunk.bytes.size()) {
            return;  // the socket is full: wait until it takes more
        }
        d.queued -= chunk.bytes.size();
        d.queue.pop_front();
    }
}

void usage()
{
    std::fprintf(stderr, "usage: xdelay --rtt MS (--display N | --server-port PORT) [--listen PORT] [--stats FILE]\n");
}

bool parse_options(int argc, char *argv[], Options &options)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) {
            return false;
        }
        const char *value = argv[++i];
        if (arg == "--rtt") {
            options.rtt_ms = std::strtod(value, nullptr);
        } else if (arg == "--display") {
            options.server_port = 6000 + std::atoi(value);
        } else if (arg == "--server-port") {
            options.server_port = std::atoi(value);
        } else if (arg == "--listen") {
            options.listen_port = std::atoi(value);
        } else if (arg == "--stats") {
            options.stats = value;
        } else {
            return false;
        }
    }
    return options.server_port > 0 && options.server_port < 65536 && options.rtt_ms >= 0 && options.listen_port >= 0 &&
           options.listen_port < 65536;
}

int listen_on_loopback(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address = loopback(port);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || listen(fd, 64) != 0) {
        std::perror("xdelay: listening on 127.0.0.1");
        std::exit(1);
    }
    socklen_t size = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr *>(&address), &size);
    std::printf("%d\n", ntohs(address.sin_port));
    std::fflush(stdout);
    return fd;
}

// Joins a new client to a connection of its own to the server; false if the server refuses.
bool join(int client, int server_port, Connection &c)
{
    const int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopback(server_port);
    if (server < 0 || connect(server, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        std::perror("xdelay: connecting to the X server");
        if (server >= 0) {
            close(server);
        }
        return false;
    }
    for (int fd : {client, server}) {
        set_nonblocking(fd);
        set_nodelay(fd);
    }
    c.opened = Clock::now();
    c.up.from = c.down.to = client;
    c.up.to = c.down.from = server;
    c.up.parser.up = true;
    c.down.parser.up = false;
    return true;
}

}  // namespace

int main(int argc, char *argv[])
{
    Options options;
    if (!parse_options(argc, argv, options)) {
        usage();
        return 2;
    }
    prctl(PR_SET_PDEATHSIG, SIGTERM);  // ends with whoever started it
    prctl(PR_SET_TIMERSLACK, 1000UL);  // wake within a microsecond of a chunk's time
    if (!options.stats.empty()) {
        stats_file = std::fopen(options.stats.c_str(), "ae");
        if (stats_file == nullptr) {
            std::perror(("xdelay: " + options.stats).c_str());
            return 1;
        }
    }
    // The signals are taken only while waiting in ppoll, so they never cut
    // into the handling of a connection.
    sigset_t blocked, waiting;
    sigemptyset(&blocked);
    for (int s : {SIGUSR1, SIGTERM, SIGINT}) {
        sigaddset(&blocked, s);
    }
    sigprocmask(SIG_BLOCK, &blocked, &waiting);
    for (int s : {SIGUSR1, SIGTERM, SIGINT}) {
        struct sigaction action = {};
        action.sa_handler = s == SIGUSR1 ? on_snapshot : on_stop;
        sigaction(s, &action, nullptr);
    }
    signal(SIGPIPE, SIG_IGN);

    const auto delay =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::milli>(options.rtt_ms / 2));
    const int listener = listen_on_loopback(options.listen_port);
    std::list<Connection> connections;
    int next_id = 1;

    while (stop_requested == 0) {
        // What to wait for: new clients, data while the queue has room, room
        // to write a chunk that is due, and the time the next chunk is due.
        std::vector<pollfd> fds{{listener, POLLIN, 0}};
        auto next_due = Clock::time_point::max();
        const auto now = Clock::now();
        for (auto &c : connections) {
            for (Direction *d : {&c.up, &c.down}) {
                if (!d->read_closed && d->queued < queue_limit) {
                    fds.push_back({d->from, POLLIN, 0});
                }
                if (!d->queue.empty()) {
                    if (d->queue.front().due <= now) {
                        fds.push_back({d->to, POLLOUT, 0});
                    } else {
                        next_due = std::min(next_due, d->queue.front().due);
                    }
                }
            }
        }
        timespec timeout{};
        timespec *wait = nullptr;
        if (next_due != Clock::time_point::max()) {
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(next_due - now).count();
            timeout.tv_sec = static_cast<time_t>(ns / 1000000000);
            timeout.tv_nsec = static_cast<long>(ns % 1000000000);
            wait = &timeout;
        }
        const int ready = ppoll(fds.data(), fds.size(), wait, &waiting);
        if (ready < 0 && errno != EINTR) {
            std::perror("xdelay: ppoll");
            return 1;
        }
        if (snapshot_requested != 0) {
            snapshot_requested = 0;
            for (const auto &c : connections) {
                report(c, "open");
            }
            std::fprintf(stats_file, "snapshot\n");
            std::fflush(stats_file);
        }
        if (ready <= 0) {
            // Only the time passed: flush below.
        } else {
            if ((fds[0].revents & POLLIN) != 0) {
                const int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
                if (client >= 0) {
                    connections.emplace_back();
                    Connection &c = connections.back();
                    c.id = next_id++;
                    if (!join(client, options.server_port, c)) {
                        close(client);
                        connections.pop_back();
                    }
                }
            }
            for (size_t i = 1; i < fds.size(); ++i) {
                if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0 || fds[i].events != POLLIN) {
                    continue;
                }
                for (auto &c : connections) {
                    for (Direction *d : {&c.up, &c.down}) {
                        if (d->from == fds[i].fd && !d->read_closed) {
                            read_side(c, *d, delay);
                        }
                    }
                }
            }
        }
        const auto after = Clock::now();
        for (auto it = connections.begin(); it != connections.end();) {
            flush(*it, it->up, after);
            flush(*it, it->down, after);
            if (it->failed || (it->up.done && it->down.done)) {
                report(*it, "closed");
                close(it->up.from);
                close(it->up.to);
                it = connections.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (const auto &c : connections) {
        report(c, "stopped");
    }
    return 0;
}
