// Slow terminals: runs a program in a pty whose reader takes bytes at a fixed rate, or over ssh on loopback through
// a throttling TCP proxy, with the reader playing a terminal that answers DA1 and CPR as it draws. At a random
// moment it types a key and measures key to banner fully drawn, key to exit, the bytes still to read after the key
// and whether the final screen is right.
//
// slow_harness RUNS LABEL=PROGRAM... [ssh]
//   without ssh: the pty at 960 B/s, 11.5 kB/s, 100 kB/s, 1 MB/s and unlimited;
//   with ssh: ssh on loopback (SSH_PORT, SSH_KEY, SSH_USER from the environment) through the proxy at
//   11.5 kB/s, 100 kB/s and 1 MB/s.
// SLOW_RATES, bytes a second separated by commas (0 for unlimited), picks other rates; SLOW_TIMEOUT the seconds a
// run may take after the key (40).
#include "vt_terminal.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pty.h>
#include <random>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {
using bench::terminal;
using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point t) { return std::chrono::duration<double>(clock_type::now() - t).count(); }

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

// The throttling proxy: listens on a loopback port, forwards each connection to `target`, the way back at `rate`.
struct proxy {
    int listener = -1;
    int port = 0;
    std::atomic<bool> stop{false};
    std::thread thread;

    proxy(int target, double rate) {
        listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        (void)bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        (void)listen(listener, 4);
        socklen_t length = sizeof address;
        (void)getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
        thread = std::thread([this, target, rate] { serve(target, rate); });
    }
    ~proxy() {
        stop = true;
        thread.join();
        close(listener);
    }
    proxy(const proxy&) = delete;
    proxy& operator=(const proxy&) = delete;

    void serve(int target, double rate) {
        pollfd p{listener, POLLIN, 0};
        while (!stop && poll(&p, 1, 50) <= 0) {}
        if (stop) { return; }
        const int client = accept(listener, nullptr, nullptr);
        const int server = socket(AF_INET, SOCK_STREAM, 0);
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
        bucket down{rate};
        std::array<char, 65536> buffer{};
        std::string held;  // read from the server, not yet let through
        bool open = true;
        while (!stop && open) {
            std::array<pollfd, 2> q{pollfd{client, POLLIN, 0},
                                    pollfd{server, static_cast<short>(held.size() < 4096 ? POLLIN : 0), 0}};
            (void)poll(q.data(), q.size(), 1);
            if ((q[0].revents & (POLLIN | POLLHUP)) != 0) {
                const ssize_t n = read(client, buffer.data(), buffer.size());
                if (n <= 0 || write(server, buffer.data(), static_cast<std::size_t>(n)) != n) { open = false; }
            }
            if ((q[1].revents & (POLLIN | POLLHUP)) != 0) {
                const ssize_t n = read(server, buffer.data(), 4096 - held.size());
                if (n <= 0) {
                    if (held.empty()) { open = false; }
                } else {
                    held.append(buffer.data(), static_cast<std::size_t>(n));
                }
            }
            const std::size_t n = down.take(held.size());
            if (n > 0) {
                if (write(client, held.data(), n) != static_cast<ssize_t>(n)) { open = false; }
                held.erase(0, n);
            }
        }
        close(client);
        close(server);
    }
};

struct result {
    double key_to_banner = -1;  // seconds; -1: never within the time-out
    double key_to_exit = -1;
    long long bytes_after_key = 0;
    bool screen_right = false;
};

// One run: argv in a pty whose reader takes `rate` bytes a second, the key after `before_key` seconds.
result run(const std::vector<std::string>& argv, double rate, double before_key, double timeout) {
    result r;
    winsize size{25, 80, 0, 0};
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, &size);
    if (pid == 0) {
        setenv("TERM", "xterm", 1);
        std::vector<char*> args;
        for (const std::string& a : argv) {
            args.push_back(const_cast<char*>(a.c_str()));
        }
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    terminal t;
    bucket reader{rate};
    std::array<char, 65536> buffer{};
    const auto started = clock_type::now();
    clock_type::time_point key{};
    bool typed = false;
    bool exited = false;
    bool open = true;
    while (open && seconds_since(started) < before_key + timeout) {
        if (!typed && seconds_since(started) >= before_key) {
            (void)write(master, "q", 1);
            key = clock_type::now();
            typed = true;
        }
        pollfd p{master, POLLIN, 0};
        (void)poll(&p, 1, 1);
        if ((p.revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            const std::size_t allowed = reader.take(buffer.size());
            if (allowed > 0) {
                const ssize_t n = read(master, buffer.data(), allowed);
                if (n <= 0) {
                    open = false;  // the last writer has gone
                } else {
                    t.feed(buffer.data(), static_cast<std::size_t>(n));
                    if (typed) {
                        r.bytes_after_key += n;
                        if (r.key_to_banner < 0 && t.banner_drawn()) { r.key_to_banner = seconds_since(key); }
                    }
                    if (!t.answers.empty()) {
                        (void)write(master, t.answers.data(), t.answers.size());
                        t.answers.clear();
                    }
                }
            }
        }
        int status = 0;
        if (!exited && waitpid(pid, &status, WNOHANG) == pid) {
            exited = true;
            if (typed) { r.key_to_exit = seconds_since(key); }
        }
    }
    // The terminal's end of the pty can close a moment before the program is gone (ssh tearing down): wait for it
    // within the time-out rather than count the run as one that never ended.
    while (!exited && seconds_since(started) < before_key + timeout) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            exited = true;
            if (typed) { r.key_to_exit = seconds_since(key); }
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    if (!exited) {
        (void)kill(pid, SIGKILL);
        int status = 0;
        (void)waitpid(pid, &status, 0);
    }
    r.screen_right = t.screen_right();
    close(master);
    return r;
}

double median(std::vector<double> v) {
    if (v.empty()) { return -1; }
    std::sort(v.begin(), v.end());
    if (v.front() < 0) { return -1; }
    return v[v.size() / 2];
}

std::string seconds_text(double s, double timeout) {
    char text[32];
    if (s < 0) {
        std::snprintf(text, sizeof text, "> %.0f s", timeout);
    } else if (s < 0.01) {
        std::snprintf(text, sizeof text, "%.2f ms", s * 1000);
    } else if (s < 1) {
        std::snprintf(text, sizeof text, "%.0f ms", s * 1000);
    } else {
        std::snprintf(text, sizeof text, "%.2f s", s);
    }
    return text;
}

std::string rate_text(double rate) {
    char text[32];
    if (rate <= 0) { return "unlimited"; }
    if (rate < 1000) {
        std::snprintf(text, sizeof text, "%.0f B/s", rate);
    } else if (rate < 1e6) {
        std::snprintf(text, sizeof text, "%.1f kB/s", rate / 1000);
    } else {
        std::snprintf(text, sizeof text, "%.0f MB/s", rate / 1e6);
    }
    return text;
}
}  // namespace

int main(int argc, char** argv) {
    (void)signal(SIGPIPE, SIG_IGN);
    if (argc < 3) {
        std::fprintf(stderr, "usage: slow_harness RUNS LABEL=PROGRAM... [ssh]\n");
        return 2;
    }
    const int runs = std::max(1, std::atoi(argv[1]));
    std::vector<std::pair<std::string, std::string>> programs;
    bool over_ssh = false;
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "ssh") {
            over_ssh = true;
            continue;
        }
        const auto equals = a.find('=');
        programs.emplace_back(a.substr(0, equals), a.substr(equals + 1));
    }
    const double timeout = std::atof(std::getenv("SLOW_TIMEOUT") != nullptr ? std::getenv("SLOW_TIMEOUT") : "40");
    std::vector<double> rates =
        over_ssh ? std::vector<double>{11.5e3, 100e3, 1e6} : std::vector<double>{960, 11.5e3, 100e3, 1e6, 0};
    if (const char* chosen = std::getenv("SLOW_RATES"); chosen != nullptr && *chosen != '\0') {
        rates.clear();
        for (const char* at = chosen; *at != '\0';) {
            char* end = nullptr;
            rates.push_back(std::strtod(at, &end));
            at = *end == ',' ? end + 1 : end + std::strlen(end);
        }
    }
    std::mt19937 random(std::random_device{}());
    std::uniform_real_distribution<double> moment(1.5, 2.5);
    std::printf("| link | program | key to banner | key to exit | bytes after the key | final screen right |\n");
    std::printf("|---|---|---|---|---|---|\n");
    for (const double rate : rates) {
        for (const auto& [label, program] : programs) {
            std::vector<double> banner;
            std::vector<double> exit;
            std::vector<double> bytes;
            int right = 0;
            for (int k = 0; k < runs; ++k) {
                // From a shell, as a user starts it: a program run straight on the pty would lead its session.
                std::vector<std::string> command{"sh", "-c", program + "; true"};
                std::unique_ptr<proxy> link;
                double pty_rate = rate;
                if (over_ssh) {
                    link = std::make_unique<proxy>(std::atoi(std::getenv("SSH_PORT")), rate);
                    command = {"ssh",
                               "-tt",
                               "-q",
                               "-p",
                               std::to_string(link->port),
                               "-i",
                               std::getenv("SSH_KEY"),
                               "-o",
                               "StrictHostKeyChecking=no",
                               "-o",
                               "UserKnownHostsFile=/dev/null",
                               "-o",
                               "BatchMode=yes",
                               std::string(std::getenv("SSH_USER")) + "@127.0.0.1",
                               program + "; true"};
                    pty_rate = 0;
                }
                const result r = run(command, pty_rate, moment(random), timeout);
                banner.push_back(r.key_to_banner < 0 ? 1e9 : r.key_to_banner);
                exit.push_back(r.key_to_exit < 0 ? 1e9 : r.key_to_exit);
                bytes.push_back(static_cast<double>(r.bytes_after_key));
                right += r.screen_right ? 1 : 0;
            }
            const auto shown = [&](std::vector<double> v) {
                const double m = median(std::move(v));
                return seconds_text(m >= 1e9 ? -1 : m, timeout);
            };
            std::printf("| %s%s | %s | %s | %s | %.1f kB | %d of %d |\n", over_ssh ? "ssh, " : "pty, ",
                        rate_text(rate).c_str(), label.c_str(), shown(banner).c_str(), shown(exit).c_str(),
                        median(bytes) / 1000, right, runs);
            std::fflush(stdout);
        }
    }
    return 0;
}
