// The slow harness's links: bytes at a rate, bytes over a delay, and the throttling TCP proxy that plays a slow or far
// link between ssh and sshd on loopback.
#pragma once

#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <deque>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace bench::slow {

using clock_type = std::chrono::steady_clock;

inline clock_type::time_point after(clock_type::time_point t, double seconds) {
    return t + std::chrono::duration_cast<clock_type::duration>(std::chrono::duration<double>(seconds));
}

inline constexpr std::size_t window = 4 << 20;  // bytes in flight to the terminal at most

// Bytes from `from` to `to` at `rate` bytes per second (0: as fast as they come), in ticks of a millisecond.
struct bucket {
    double rate;
    double allowance = 0;
    clock_type::time_point last = clock_type::now();
    std::size_t take(std::size_t wanted) {
        if (rate <= 0) { return wanted; }
        const auto now = clock_type::now();
        allowance = std::min(allowance + rate * std::chrono::duration<double>(now - last).count(), rate * 0.001 + 1);
        last = now;
        const auto n = std::min(wanted, static_cast<std::size_t>(allowance));
        allowance -= static_cast<double>(n);
        return n;
    }
};

// Bytes on their way over a delay: each leaves when its time has come, in order.
struct delay_line {
    std::deque<std::pair<clock_type::time_point, std::string>> items;
    std::size_t bytes = 0;
    void put(clock_type::time_point due, std::string b) {
        bytes += b.size();
        items.emplace_back(due, std::move(b));
    }
    // The bytes whose time has come, in order.
    std::string take(clock_type::time_point now) {
        std::string out;
        while (!items.empty() && items.front().first <= now) {
            out += items.front().second;
            bytes -= items.front().second.size();
            items.pop_front();
        }
        return out;
    }
};

inline bool write_all(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) { continue; }
        if (n <= 0) { return false; }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// The throttling proxy: listens on a loopback port, forwards each connection to `target`, the way back at `rate`;
// once `one_way` is set, each way also that many seconds late. An `open` one plays a link that bounds nothing on
// the wire: each way at `rate`, in segments, sshd's socket read through a small receive buffer.
struct proxy {
    int listener = -1;
    int port = 0;
    std::atomic<bool> stop{false};
    std::atomic<double> one_way{0};
    std::thread thread;

    proxy(int target, double rate, bool open_wire) {
        listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        (void)bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        (void)listen(listener, 4);
        socklen_t length = sizeof address;
        (void)getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
        thread = std::thread([this, target, rate, open_wire] { serve(target, rate, open_wire); });
    }
    ~proxy() {
        stop = true;
        thread.join();
        close(listener);
    }
    proxy(const proxy&) = delete;
    proxy& operator=(const proxy&) = delete;

    void serve(int target, double rate, bool open_wire) {
        pollfd p{listener, POLLIN, 0};
        while (!stop && poll(&p, 1, 50) <= 0) {}
        if (stop) { return; }
        const int client = accept(listener, nullptr, nullptr);
        const int server = socket(AF_INET, SOCK_STREAM, 0);
        if (open_wire) {
            // Before the connection: the window the proxy offers sshd follows from it.
            const int receive_buffer = 16384;
            (void)setsockopt(server, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(target));
        if (connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            close(client);
            close(server);
            return;
        }
        const int one = 1;
        (void)setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        (void)setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (open_wire) {
            forward_open(client, server, rate);
        } else {
            forward(client, server, rate);
        }
        close(client);
        close(server);
    }

    void forward(int client, int server, double rate) {
        bucket down{rate};
        std::array<char, 65536> buffer{};
        std::string held;  // read from the server, not yet let through at the rate
        delay_line to_client;
        delay_line to_server;
        bool open = true;
        bool server_done = false;
        while (!stop && open) {
            const bool room = held.size() < 4096 && to_client.bytes < window && !server_done;
            std::array<pollfd, 2> q{pollfd{client, POLLIN, 0},
                                    pollfd{server, static_cast<short>(room ? POLLIN : 0), 0}};
            (void)poll(q.data(), q.size(), 1);
            const auto now = clock_type::now();
            const double delay = one_way;
            if ((q[0].revents & (POLLIN | POLLHUP)) != 0) {
                const ssize_t n = read(client, buffer.data(), buffer.size());
                if (n <= 0) {
                    open = false;
                } else {
                    to_server.put(after(now, delay), std::string(buffer.data(), static_cast<std::size_t>(n)));
                }
            }
            if ((q[1].revents & (POLLIN | POLLHUP)) != 0) {
                const ssize_t n = read(server, buffer.data(), 4096 - held.size());
                if (n <= 0) {
                    server_done = true;
                } else {
                    held.append(buffer.data(), static_cast<std::size_t>(n));
                }
            }
            const std::size_t n = down.take(held.size());
            if (n > 0) {
                to_client.put(after(now, delay), held.substr(0, n));
                held.erase(0, n);
            }
            if (!write_all(server, to_server.take(now)) || !write_all(client, to_client.take(now))) { open = false; }
            if (server_done && held.empty() && to_client.items.empty()) { open = false; }
        }
    }

    // A link that bounds nothing on the wire. Each way, a segment of up to 1448 bytes takes the link for a full
    // segment's time at `rate`, and arrives `one_way` after it has crossed; what was written meanwhile waits and
    // goes in the next one, so that bytes sent a few milliseconds apart on a busy link arrive together, as TCP
    // sends a backlog in full segments. Nothing else is capped: what the link has not carried yet waits in the
    // sockets' buffers and sshd's, as much as they take.
    void forward_open(int client, int server, double rate) {
        constexpr std::size_t segment = 1448;  // a TCP segment's payload over Ethernet
        struct way {
            int from = -1;
            int to = -1;
            clock_type::time_point free_at = clock_type::now();  // the segment on the link has crossed by then
            delay_line line;
            bool done = false;
        };
        std::array<way, 2> ways{};
        ways[0].from = ways[1].to = server;  // the way to the terminal first
        ways[0].to = ways[1].from = client;
        std::array<char, segment> buffer{};
        for (bool open = true; !stop && open;) {
            const auto now = clock_type::now();
            std::array<pollfd, 2> q{};
            for (std::size_t k = 0; k < ways.size(); ++k) {
                const bool room = !ways[k].done && (rate <= 0 || ways[k].free_at <= now);
                q[k] = pollfd{ways[k].from, static_cast<short>(room ? POLLIN : 0), 0};
            }
            (void)poll(q.data(), q.size(), 1);
            const double delay = one_way;
            for (std::size_t k = 0; k < ways.size(); ++k) {
                way& w = ways[k];
                if ((q[k].revents & (POLLIN | POLLHUP)) != 0) {
                    const ssize_t n = read(w.from, buffer.data(), buffer.size());
                    if (n <= 0) {
                        w.done = true;
                    } else {
                        const auto start = std::max(w.free_at, clock_type::now());
                        w.free_at = rate <= 0 ? start : after(start, static_cast<double>(segment) / rate);
                        w.line.put(after(w.free_at, delay), std::string(buffer.data(), static_cast<std::size_t>(n)));
                    }
                }
                if (!write_all(w.to, w.line.take(clock_type::now()))) { open = false; }
            }
            // The connection ends once sshd has closed and all it sent has come.
            if (ways[0].done && ways[0].line.items.empty()) { open = false; }
            if (ways[1].done) { open = false; }
        }
    }
};

}  // namespace bench::slow
