// Slow and far terminals: runs a program in a pty whose reader takes bytes at a fixed rate, or over ssh on loopback
// through a throttling TCP proxy, with the reader playing a terminal that answers DA1, DA2 and CPR as it draws, on
// time or in one of the odd manners real terminals and links show. Each link may add a one-way delay, both ways:
// to what the terminal reads, and to what it types back (answers and the key). The program runs from a shell line
// that reports, after it, what the terminal then sends: the shell the user gets back.
//
// slow_harness RUNS LABEL=PROGRAM... [ssh]
//   without ssh: the pty at 960 B/s, 11.5 kB/s, 100 kB/s, 1 MB/s and unlimited;
//   with ssh: ssh on loopback (SSH_PORT, SSH_KEY, SSH_USER from the environment) through the proxy at
//   11.5 kB/s, 100 kB/s and 1 MB/s.
// SLOW_RATES, bytes a second separated by commas (0 for unlimited), picks other rates. SLOW_LINKS picks links in
// full and wins over SLOW_RATES: items separated by commas, each RATE[/ONE-WAY-MS[/MANNER]], the manner one of
//   plain          answers on time (the default)
//   late:MS        every answer MS late
//   twice[:MS]     every answer twice, MS apart (10), as a chain of two terminals answers
//   first          answers the first request only
//   never          never answers
//   8bit           answers with 0x9B, the 8-bit CSI, in place of ESC [
//   da2            answers DA1 in DA2's form, ESC [ > 0 ; 10 ; 1 c
//   stall:N:MS     answer N (1 for the first) held MS, and those behind it with it
//   cpr            answers cursor reports and no DA request, as Eterm does
//   split:BYTE:MS  every answer in two parts, the second from byte BYTE on, MS after the first
// for example SLOW_LINKS=100000/150,0/600/twice. Over ssh, a last item `open` plays the proxy as a link that bounds
// nothing on the wire (100000/600/open, 100000/600/twice/open): each way at the rate in 1448-byte segments, one
// segment's time each, with the delay; sshd's socket read through a 16 kB receive buffer; no cap on what waits for
// the wire or is on it. sshd's buffers and ssh's channel window (2 MB by default) then queue what they will, as over
// a bufferbloated mobile or satellite link. SLOW_TIMEOUT is the seconds a run may take after the key (40).
//
// A run: the shell prints a mark, the link's delay starts, the terminal types a line that starts the program; at
// a random moment 1.5-2.5 s and one round trip after that start, the terminal types a key, unless the shell has
// already come back. The delay is on neither for ssh's own set-up nor the shell's start, so far links cost no more
// to start than near ones. On the way to the terminal at most 4 MB are in flight, as a TCP window holds; the proxy
// itself holds at most 4 kB read from sshd ahead of the rate, unless the link is `open`.
// Per link and program, medians over the runs that waited for the key, from the user's press of it:
//   key to banner          until the terminal has drawn the banner whole;
//   key to exit            until the shell's first byte after the program has reached the terminal;
//   bytes after the key    the program's bytes the terminal drew after it;
//   final screen right     the screen as the program left it, before the shell's bytes, is the banner alone;
// and over all runs:
//   ended by itself        the program ended before the key could reach it (or the shell came back first);
//   answers left           the shell, reading for 1.5 s after the program, got bytes other than the key (of
//                          the runs whose shell came back within the time-out);
//   key left               the key was among what the shell got (of the runs that typed it and came back);
//   first full screen      from the program's start until every cell has been drawn since its first clear,
//                          before the closing could have come ("> T": not within the T seconds it could).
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
#include <deque>
#include <map>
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

clock_type::time_point after(clock_type::time_point t, double seconds) {
    return t + std::chrono::duration_cast<clock_type::duration>(std::chrono::duration<double>(seconds));
}

constexpr std::size_t window = 4 << 20;  // bytes in flight to the terminal at most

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

bool write_all(int fd, const std::string& bytes) {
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

struct link_case {
    double rate = 0;     // bytes a second to the terminal; 0: as fast as it reads
    double one_way = 0;  // seconds, each way
    bench::answering answering{};
    bool open_wire = false;  // over ssh: a proxy that bounds nothing on the wire
};

struct result {
    bool typed = false;  // the key was typed: the shell had not come back before its moment
    bool ended_by_itself = false;
    double key_to_banner = -1;  // seconds; -1: never within the time-out
    double key_to_exit = -1;
    long long bytes_after_key = 0;
    bool screen_right = false;
    bool shell_reported = false;  // the shell's report came whole
    std::string shell_got;        // what the shell read after the program
    double first_full = -1;       // seconds from the program's start; -1: not while the frames were drawn
    double frames_until = 0;      // seconds from the program's start: as long as the frames could show it
};

// The shell's line around the program, as sh runs it: a mark, then a line typed at the terminal starts the
// program, stamped with the time; after it, at once, a mark with its status, then the time of its end and what the
// terminal sends for 1.5 s, read raw and shown in hex so that no byte of it acts on the terminal.
std::string shell_line(const std::string& program) {
    return "printf '<<ready>>'; read -r go; printf '<<go:%s>>' \"$(date +%s%N)\"; " + program +
           "; printf '<<shell:%s:' \"$?\"; e=$(date +%s%N); m=$(stty -g); stty -icanon -echo min 1 time 0; "
           "l=$(timeout --foreground 1.5 cat | od -An -tx1 | tr -d ' \\n'); stty \"$m\"; printf '%s:%s>>' \"$e\" "
           "\"$l\"";
}

std::string from_hex(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out += static_cast<char>(std::strtol(hex.substr(i, 2).c_str(), nullptr, 16));
    }
    return out;
}

// One run: argv (the shell line, or ssh running it) in a pty; the terminal reads at `pty_rate`, and the link's
// delay is the pty's or, over ssh, the proxy's (`through`). The key after `before_key` seconds from the program's
// start.
result run(const std::vector<std::string>& argv, const link_case& link, double pty_rate, proxy* through,
           double before_key, double timeout) {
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
    const auto started = clock_type::now();
    // The shell's stamps are of the realtime clock; the same machine's, ssh being on loopback.
    const double realtime_at_start =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    const auto from_stamp = [&](const std::string& ns) {
        return after(started, std::strtod(ns.c_str(), nullptr) / 1e9 - realtime_at_start);
    };
    terminal t;
    bench::answerer answers{link.answering};
    bucket reader{pty_rate};
    delay_line to_terminal;
    std::multimap<clock_type::time_point, std::string> to_program;  // typed, on the way
    double delay = 0;                                               // the pty's, once the link has started
    bool go_typed = false;
    enum class phase { shell_start, program, shell_end, done } at = phase::shell_start;
    std::string text;  // the shell's own bytes, before and after the program
    std::string held;  // the end of what came, where the shell's mark may start
    clock_type::time_point program_start{};
    clock_type::time_point key{};
    clock_type::time_point exit{};
    clock_type::time_point ended{};  // the shell's mark after the program reached the terminal
    const std::string end_mark = "<<shell:";

    const auto type = [&](clock_type::time_point when, std::string bytes) {
        to_program.emplace(after(when, delay), std::move(bytes));
    };
    const auto draw = [&](const std::string& bytes, clock_type::time_point now) {
        t.feed(bytes.data(), bytes.size());
        if (r.typed) {
            r.bytes_after_key += static_cast<long long>(bytes.size());
            if (r.key_to_banner < 0 && t.banner_drawn()) {
                r.key_to_banner = std::chrono::duration<double>(now - key).count();
            }
        }
        // Full before the closing could have come: the closing itself draws every cell.
        if (r.first_full < 0 && t.screen_full() && (!r.typed || now < after(key, 2 * link.one_way))) {
            r.first_full = std::chrono::duration<double>(now - program_start).count();
        }
        const double since = std::chrono::duration<double>(now - started).count();
        for (const bench::reply& reply : t.replies) {
            for (auto& [when, answer] : answers.answer(reply, since)) {
                type(after(started, when), std::move(answer));
            }
        }
        t.replies.clear();
    };
    // What reaches the terminal: the shell's marks, and the program's bytes between them, drawn.
    const auto arrive = [&](std::string bytes, clock_type::time_point now) {
        if (at == phase::shell_start) {
            text += bytes;
            if (!go_typed && text.find("<<ready>>") != std::string::npos) {
                // The link starts here: its delay from now on, and the line that starts the program goes first.
                if (through != nullptr) {
                    through->one_way = link.one_way;
                } else {
                    delay = link.one_way;
                }
                go_typed = true;
                type(now, "\n");
            }
            const std::size_t go = text.find("<<go:");
            const std::size_t go_end = go == std::string::npos ? go : text.find(">>", go);
            if (go_end == std::string::npos) { return; }
            program_start = from_stamp(text.substr(go + 5, go_end - go - 5));
            bytes = text.substr(go_end + 2);
            text.clear();
            at = phase::program;
        }
        if (at == phase::program) {
            held += bytes;
            std::size_t cut = held.find(end_mark);
            if (cut == std::string::npos) {
                // Keep back only a tail that may be the mark's start.
                cut = held.size();
                for (std::size_t k = std::min(held.size(), end_mark.size() - 1); k > 0; --k) {
                    if (held.compare(held.size() - k, k, end_mark, 0, k) == 0) {
                        cut = held.size() - k;
                        break;
                    }
                }
                draw(held.substr(0, cut), now);
                held.erase(0, cut);
                return;
            }
            draw(held.substr(0, cut), now);
            ended = now;
            r.screen_right = t.screen_right();
            if (r.typed) { r.key_to_exit = std::chrono::duration<double>(now - key).count(); }
            bytes = held.substr(cut + end_mark.size());
            held.clear();
            at = phase::shell_end;
        }
        if (at == phase::shell_end) {
            text += bytes;
            const std::size_t end = text.find(">>");
            if (end == std::string::npos) { return; }
            // STATUS:END-STAMP:HEX
            const std::size_t first = text.find(':');
            const std::size_t second = text.find(':', first + 1);
            if (first < end && second < end) {
                exit = from_stamp(text.substr(first + 1, second - first - 1));
                r.shell_got = from_hex(text.substr(second + 1, end - second - 1));
                r.shell_reported = true;
            }
            at = phase::done;
        }
    };

    std::array<char, 65536> buffer{};
    bool open = true;
    auto deadline = after(started, 30 + before_key + timeout);  // ssh's set-up, then the run
    while (at != phase::done && clock_type::now() < deadline) {
        const auto now = clock_type::now();
        if (at == phase::program && !r.typed && now >= after(program_start, before_key)) {
            type(now, "q");
            key = now;
            r.typed = true;
            deadline = after(now, timeout);
        }
        while (!to_program.empty() && to_program.begin()->first <= now) {
            (void)write_all(master, to_program.begin()->second);
            to_program.erase(to_program.begin());
        }
        if (const std::string due = to_terminal.take(now); !due.empty()) { arrive(due, now); }
        if (!open || to_terminal.bytes >= window) {
            if (!open && to_terminal.items.empty()) { break; }  // the last writer has gone and all has come
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        pollfd p{master, POLLIN, 0};
        (void)poll(&p, 1, 1);
        if ((p.revents & (POLLIN | POLLHUP | POLLERR)) == 0) { continue; }
        const std::size_t allowed = reader.take(buffer.size());
        if (allowed == 0) { continue; }
        const ssize_t n = read(master, buffer.data(), allowed);
        if (n <= 0) {
            open = false;
            continue;
        }
        std::string bytes(buffer.data(), static_cast<std::size_t>(n));
        const auto read_at = clock_type::now();
        if (delay > 0) {
            to_terminal.put(after(read_at, delay), std::move(bytes));
        } else {
            arrive(std::move(bytes), read_at);
        }
    }
    r.ended_by_itself = r.shell_reported && (!r.typed || exit < after(key, link.one_way));
    r.frames_until = std::chrono::duration<double>((r.typed                ? after(key, 2 * link.one_way)
                                                    : at == phase::program ? clock_type::now()
                                                                           : ended) -
                                                   program_start)
                         .count();
    // The shell is done; ssh may take a moment to tear down.
    const auto wait_until = after(clock_type::now(), 5);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) != pid) {
        if (clock_type::now() > wait_until) {
            (void)kill(pid, SIGKILL);
            (void)waitpid(pid, &status, 0);
            break;
        }
        std::array<char, 4096> drain{};
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 5) > 0 && read(master, drain.data(), drain.size()) <= 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    close(master);
    return r;
}

double median(std::vector<double> v) {
    if (v.empty()) { return -1; }
    std::sort(v.begin(), v.end());
    if (v.front() < 0) { return -1; }
    return v[v.size() / 2];
}

std::string seconds_text(double s) {
    char text[32];
    if (s < 0.01) {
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

std::string link_text(const link_case& link, bool over_ssh) {
    std::string out = std::string(over_ssh ? "ssh, " : "pty, ") + rate_text(link.rate);
    if (link.one_way > 0) {
        out += ", " + std::to_string(static_cast<long>(link.one_way * 1000 + 0.5)) + " ms each way";
    }
    if (const std::string manner = bench::describe(link.answering); !manner.empty()) { out += ", " + manner; }
    if (link.open_wire) { out += ", nothing bounded on the wire"; }
    return out;
}

std::vector<link_case> chosen_links(bool over_ssh) {
    std::vector<link_case> links;
    if (const char* chosen = std::getenv("SLOW_LINKS"); chosen != nullptr && *chosen != '\0') {
        std::string items = chosen;
        for (std::size_t from = 0; from <= items.size();) {
            std::size_t to = items.find(',', from);
            if (to == std::string::npos) { to = items.size(); }
            const std::string item = items.substr(from, to - from);
            from = to + 1;
            if (item.empty()) { continue; }
            // RATE, then ONE-WAY-MS, then a manner or `open`, each after a slash.
            std::vector<std::string> fields;
            for (std::size_t at = 0; at <= item.size();) {
                const std::size_t slash = std::min(item.find('/', at), item.size());
                fields.push_back(item.substr(at, slash - at));
                at = slash + 1;
            }
            link_case link;
            link.rate = std::atof(fields[0].c_str());
            link.one_way = fields.size() > 1 ? std::atof(fields[1].c_str()) / 1000 : 0;
            for (std::size_t k = 2; k < fields.size(); ++k) {
                if (fields[k] == "open" && over_ssh) {
                    link.open_wire = true;
                } else if (fields[k] == "open" || !bench::parse_answering(fields[k], link.answering)) {
                    std::fprintf(stderr, "slow_harness: no such manner in %s%s\n", item.c_str(),
                                 fields[k] == "open" ? " (`open` is the ssh proxy's)" : "");
                    std::exit(2);
                }
            }
            links.push_back(link);
        }
        return links;
    }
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
    for (const double rate : rates) {
        links.push_back(link_case{rate, 0, {}});
    }
    return links;
}

// "k of n", and nothing when n is 0.
std::string share(int k, int n) { return n == 0 ? "-" : std::to_string(k) + " of " + std::to_string(n); }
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
    const std::vector<link_case> links = chosen_links(over_ssh);
    std::mt19937 random(std::random_device{}());
    std::uniform_real_distribution<double> moment(1.5, 2.5);
    std::printf("| link | program | key to banner | key to exit | bytes after the key | final screen right | ended by "
                "itself | answers left for the shell | key left for the shell | first full screen |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|\n");
    for (const link_case& link : links) {
        for (const auto& [label, program] : programs) {
            std::vector<double> banner;
            std::vector<double> exit;
            std::vector<double> bytes;
            std::vector<double> full;
            int waited = 0;
            int right = 0;
            int by_itself = 0;
            int reported = 0;
            int answers_left = 0;
            std::size_t most_left = 0;
            int typed = 0;
            int key_left = 0;
            double not_full_by = 1e9;  // the shortest run that never showed a full screen
            for (int k = 0; k < runs; ++k) {
                const std::string line = shell_line(program);
                // From a shell, as a user starts it: a program run straight on the pty would lead its session.
                std::vector<std::string> command{"sh", "-c", line};
                std::unique_ptr<proxy> through;
                if (over_ssh) {
                    through = std::make_unique<proxy>(std::atoi(std::getenv("SSH_PORT")), link.rate, link.open_wire);
                    command = {"ssh",
                               "-tt",
                               "-q",
                               "-p",
                               std::to_string(through->port),
                               "-i",
                               std::getenv("SSH_KEY"),
                               "-o",
                               "StrictHostKeyChecking=no",
                               "-o",
                               "UserKnownHostsFile=/dev/null",
                               "-o",
                               "BatchMode=yes",
                               std::string(std::getenv("SSH_USER")) + "@127.0.0.1",
                               line};
                }
                const result r = run(command, link, over_ssh ? 0 : link.rate, through.get(),
                                     moment(random) + 2 * link.one_way, timeout);
                by_itself += r.ended_by_itself ? 1 : 0;
                full.push_back(r.first_full < 0 ? 1e9 : r.first_full);
                if (r.first_full < 0) { not_full_by = std::min(not_full_by, r.frames_until); }
                if (r.shell_reported) {
                    ++reported;
                    std::string others = r.shell_got;
                    others.erase(std::remove(others.begin(), others.end(), 'q'), others.end());
                    answers_left += others.empty() ? 0 : 1;
                    most_left = std::max(most_left, others.size());
                }
                if (r.typed && r.shell_reported) {
                    ++typed;
                    key_left += r.shell_got.find('q') != std::string::npos ? 1 : 0;
                }
                if (r.typed && !r.ended_by_itself) {
                    ++waited;
                    banner.push_back(r.key_to_banner < 0 ? 1e9 : r.key_to_banner);
                    exit.push_back(r.key_to_exit < 0 ? 1e9 : r.key_to_exit);
                    bytes.push_back(static_cast<double>(r.bytes_after_key));
                    right += r.screen_right ? 1 : 0;
                }
            }
            const auto shown = [&](std::vector<double> v, const char* never) {
                if (v.empty()) { return std::string("-"); }
                const double m = median(std::move(v));
                return m >= 1e9 || m < 0 ? std::string(never) : seconds_text(m);
            };
            const std::string too_long = "> " + std::to_string(static_cast<int>(timeout)) + " s";
            char bytes_text[32] = "-";
            if (!bytes.empty()) { std::snprintf(bytes_text, sizeof bytes_text, "%.1f kB", median(bytes) / 1000); }
            std::string left = share(answers_left, reported);
            if (answers_left > 0) { left += " (up to " + std::to_string(most_left) + " B)"; }
            if (reported < runs) { left += " (" + std::to_string(runs - reported) + " runs never came back)"; }
            std::printf("| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n", link_text(link, over_ssh).c_str(),
                        label.c_str(), shown(banner, too_long.c_str()).c_str(), shown(exit, too_long.c_str()).c_str(),
                        bytes_text, share(right, waited).c_str(), share(by_itself, runs).c_str(), left.c_str(),
                        share(key_left, typed).c_str(),
                        shown(full, ("> " + seconds_text(not_full_by)).c_str()).c_str());
            std::fflush(stdout);
        }
    }
    return 0;
}
