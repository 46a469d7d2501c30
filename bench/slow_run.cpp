// One run of the slow harness: the program in a pty, the reader playing the terminal at the link's rate and delay,
// the key at its moment, and what the terminal drew and the shell got after.
#include "slow_run.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace bench::slow {

namespace {
using bench::terminal;

std::string from_hex(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out += static_cast<char>(std::strtol(hex.substr(i, 2).c_str(), nullptr, 16));
    }
    return out;
}
}  // namespace

std::string shell_line(const std::string& program) {
    return "printf '<<ready>>'; read -r go; printf '<<go:%s>>' \"$(date +%s%N)\"; " + program +
           "; printf '<<shell:%s:' \"$?\"; e=$(date +%s%N); m=$(stty -g); stty -icanon -echo min 1 time 0; "
           "l=$(timeout --foreground 1.5 cat | od -An -tx1 | tr -d ' \\n'); stty \"$m\"; printf '%s:%s>>' \"$e\" "
           "\"$l\"";
}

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

}  // namespace bench::slow
