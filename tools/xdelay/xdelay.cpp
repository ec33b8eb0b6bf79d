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
// the X protocol, and the waits (see `Counts` in report.h). It writes a
// line of them (report.h) when the connection ends, for every open
// connection on SIGUSR1 (followed by a line "snapshot"), and for every open
// one on SIGTERM or SIGINT before it exits. The lines go to FILE, or else to
// standard output after the port.

#include "loopback.h"
#include "report.h"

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

using xdelay::Counts;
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
    Clock::time_point due{};
    std::string bytes{};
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
    const xdelay::Report line{
        .connection = c.id,
        .state = state,
        .ms = std::chrono::duration<double, std::milli>(Clock::now() - c.opened).count(),
        .counts = c.counts,
    };
    std::fprintf(stats_file, "%s\n", xdelay::report_line(line).c_str());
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
        d.queue.push_back(Chunk{.due = now + delay});  // no bytes: the close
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
    d.queue.push_back(Chunk{.due = now + delay, .bytes = std::move(buffer)});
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

// Opens FILE of --stats for the reports, if one is named; false, having said
// why, if it cannot.
bool open_stats(const Options &options)
{
    if (options.stats.empty()) {
        return true;
    }
    stats_file = std::fopen(options.stats.c_str(), "ae");
    if (stats_file == nullptr) {
        std::perror(("xdelay: " + options.stats).c_str());
        return false;
    }
    return true;
}

// Takes SIGUSR1, SIGTERM and SIGINT only while waiting in ppoll, so that
// they never cut into the handling of a connection; the mask to wait with.
sigset_t take_signals_while_waiting()
{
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
    return waiting;
}

// The proxy at work: where it listens, where it connects, and its connections.
struct Proxy {
    int listener = -1;
    int server_port = -1;
    Clock::duration delay{};  // half the round trip
    std::list<Connection> connections{};
    int next_id = 1;
};

// What a turn of the loop waits for: new clients, data while the queue has
// room, room to write a chunk that is due, and the time the next chunk is due.
struct Waits {
    std::vector<pollfd> fds;  // the listener first
    Clock::time_point next_due = Clock::time_point::max();
};

Waits what_to_wait_for(const Proxy &proxy, Clock::time_point now)
{
    Waits waits{.fds = {pollfd{.fd = proxy.listener, .events = POLLIN, .revents = 0}}};
    for (const auto &c : proxy.connections) {
        for (const Direction *d : {&c.up, &c.down}) {
            if (!d->read_closed && d->queued < queue_limit) {
                waits.fds.push_back(pollfd{.fd = d->from, .events = POLLIN, .revents = 0});
            }
            if (!d->queue.empty()) {
                if (d->queue.front().due <= now) {
                    waits.fds.push_back(pollfd{.fd = d->to, .events = POLLOUT, .revents = 0});
                } else {
                    waits.next_due = std::min(waits.next_due, d->queue.front().due);
                }
            }
        }
    }
    return waits;
}

// Waits in ppoll, the signals taken, until a descriptor is ready or the next
// chunk is due; what ppoll returns.
int wait_for_ready(Waits &waits, Clock::time_point now, const sigset_t &waiting)
{
    timespec timeout{};
    timespec *until = nullptr;
    if (waits.next_due != Clock::time_point::max()) {
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(waits.next_due - now).count();
        timeout.tv_sec = static_cast<time_t>(ns / 1000000000);
        timeout.tv_nsec = static_cast<long>(ns % 1000000000);
        until = &timeout;
    }
    return ppoll(waits.fds.data(), waits.fds.size(), until, &waiting);
}

// The reports of the open connections, and the line that ends them.
void report_snapshot(const Proxy &proxy)
{
    for (const auto &c : proxy.connections) {
        report(c, "open");
    }
    std::fprintf(stats_file, "%s\n", xdelay::snapshot_line);
    std::fflush(stats_file);
}

// Accepts a new client, with its own connection to the server.
void accept_client(Proxy &proxy)
{
    const int client = accept4(proxy.listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
        return;
    }
    Connection &c = proxy.connections.emplace_back();
    c.id = proxy.next_id++;
    if (!join(client, proxy.server_port, c)) {
        close(client);
        proxy.connections.pop_back();
    }
}

// Reads from every side that poll found readable.
void read_ready(Proxy &proxy, const std::vector<pollfd> &fds)
{
    for (size_t i = 1; i < fds.size(); ++i) {
        if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0 || fds[i].events != POLLIN) {
            continue;
        }
        for (auto &c : proxy.connections) {
            for (Direction *d : {&c.up, &c.down}) {
                if (d->from == fds[i].fd && !d->read_closed) {
                    read_side(c, *d, proxy.delay);
                }
            }
        }
    }
}

// Writes what is due on every connection, and ends those that are done.
void pass_on_due(Proxy &proxy, Clock::time_point now)
{
    for (auto it = proxy.connections.begin(); it != proxy.connections.end();) {
        flush(*it, it->up, now);
        flush(*it, it->down, now);
        if (it->failed || (it->up.done && it->down.done)) {
            report(*it, "closed");
            close(it->up.from);
            close(it->up.to);
            it = proxy.connections.erase(it);
        } else {
            ++it;
        }
    }
}

// One turn of the loop: wait, report if asked, accept, read, write what is
// due. False, having said why, if the wait fails.
bool turn(Proxy &proxy, const sigset_t &waiting)
{
    // One time for both: the timeout runs to the next chunk's from the time
    // at which it was found not yet due.
    const auto now = Clock::now();
    Waits waits = what_to_wait_for(proxy, now);
    const int ready = wait_for_ready(waits, now, waiting);
    if (ready < 0 && errno != EINTR) {
        std::perror("xdelay: ppoll");
        return false;
    }
    if (snapshot_requested != 0) {
        snapshot_requested = 0;
        report_snapshot(proxy);
    }
    if (ready > 0) {  // else only the time passed
        if ((waits.fds.front().revents & POLLIN) != 0) {
            accept_client(proxy);
        }
        read_ready(proxy, waits.fds);
    }
    pass_on_due(proxy, Clock::now());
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
    if (!open_stats(options)) {
        return 1;
    }
    const sigset_t waiting = take_signals_while_waiting();
    const auto half_round_trip = std::chrono::duration<double, std::milli>(options.rtt_ms / 2);
    Proxy proxy{.listener = listen_on_loopback(options.listen_port),
                .server_port = options.server_port,
                .delay = std::chrono::duration_cast<Clock::duration>(half_round_trip)};
    while (stop_requested == 0) {
        if (!turn(proxy, waiting)) {
            return 1;
        }
    }
    for (const auto &c : proxy.connections) {
        report(c, "stopped");
    }
    return 0;
}
