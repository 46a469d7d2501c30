// One run of the slow harness: the program in a pty, the reader playing the terminal at the link's rate and delay,
// the key at its moment, and what the terminal drew and the shell got after.
#include "slow_run.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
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

namespace {
// Where the run is in what reaches the terminal.
enum class phase : std::uint8_t { shell_start, program, shell_end, done };

// What a run knows as it goes: the terminal, what is on the link either way, and the shell's marks seen.
struct run_state {
    run_state(const link_case& l, proxy* p, double pty_rate)
        : link{l}, through{p}, answers{l.answering}, reader{pty_rate} {}
    const link_case& link;
    proxy* through;
    clock_type::time_point started = clock_type::now();
    // The shell's stamps are of the realtime clock; the same machine's, ssh being on loopback.
    double realtime_at_start =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    terminal t;
    bench::answerer answers;
    bucket reader;
    delay_line to_terminal;
    std::multimap<clock_type::time_point, std::string> to_program;  // typed, on the way
    double delay = 0;                                               // the pty's, once the link has started
    bool go_typed = false;
    phase at = phase::shell_start;
    std::string text;  // the shell's own bytes, before and after the program
    std::string held;  // the end of what came, where the shell's mark may start
    clock_type::time_point program_start{};
    clock_type::time_point key{};
    clock_type::time_point exit{};
    clock_type::time_point ended{};  // the shell's mark after the program reached the terminal
    result r;
};

const std::string end_mark = "<<shell:";

// Starts argv in a new pty of 80 x 25 as an xterm; `master` gets the pty's master side.
pid_t start_in_pty(const std::vector<std::string>& argv, int& master) {
    winsize size{25, 80, 0, 0};
    const pid_t pid = forkpty(&master, nullptr, nullptr, &size);
    if (pid == 0) {
        setenv("TERM", "xterm", 1);
        std::vector<char*> args;
        args.reserve(argv.size() + 1);
        for (const std::string& a : argv) {
            args.push_back(const_cast<char*>(a.c_str()));
        }
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    return pid;
}

clock_type::time_point from_stamp(const run_state& s, const std::string& ns) {
    return after(s.started, std::strtod(ns.c_str(), nullptr) / 1e9 - s.realtime_at_start);
}

// What the terminal types at `when`: it reaches the program a delay later.
void type(run_state& s, clock_type::time_point when, std::string bytes) {
    s.to_program.emplace(after(when, s.delay), std::move(bytes));
}

// The program's bytes drawn, the figures they show taken, and the terminal's replies typed in its manner.
void draw(run_state& s, const std::string& bytes, clock_type::time_point now) {
    result& r = s.r;
    s.t.feed(bytes.data(), bytes.size());
    if (r.typed) {
        r.bytes_after_key += static_cast<long long>(bytes.size());
        if (r.key_to_banner < 0 && s.t.banner_drawn()) {
            r.key_to_banner = std::chrono::duration<double>(now - s.key).count();
        }
    }
    // Full before the closing could have come: the closing itself draws every cell.
    if (r.first_full < 0 && s.t.screen_full() && (!r.typed || now < after(s.key, 2 * s.link.one_way))) {
        r.first_full = std::chrono::duration<double>(now - s.program_start).count();
    }
    const double since = std::chrono::duration<double>(now - s.started).count();
    for (const bench::reply& reply : s.t.replies) {
        for (auto& [when, answer] : s.answers.answer(reply, since)) {
            type(s, after(s.started, when), std::move(answer));
        }
    }
    s.t.replies.clear();
}

// The shell's start: once it is ready the link starts, and the line that starts the program goes first. False
// until the program's start mark has come; `bytes` then holds what came after it.
bool at_shell_start(run_state& s, std::string& bytes, clock_type::time_point now) {
    s.text += bytes;
    if (!s.go_typed && s.text.find("<<ready>>") != std::string::npos) {
        // The link starts here: its delay from now on.
        if (s.through != nullptr) {
            s.through->one_way = s.link.one_way;
        } else {
            s.delay = s.link.one_way;
        }
        s.go_typed = true;
        type(s, now, "\n");
    }
    const std::size_t go = s.text.find("<<go:");
    const std::size_t go_end = go == std::string::npos ? go : s.text.find(">>", go);
    if (go_end == std::string::npos) { return false; }
    s.program_start = from_stamp(s, s.text.substr(go + 5, go_end - go - 5));
    bytes = s.text.substr(go_end + 2);
    s.text.clear();
    s.at = phase::program;
    return true;
}

// The program's bytes, drawn up to the shell's mark after it. False while the mark has not come; `bytes` then
// holds what came after it.
bool in_program(run_state& s, std::string& bytes, clock_type::time_point now) {
    s.held += bytes;
    std::size_t cut = s.held.find(end_mark);
    if (cut == std::string::npos) {
        // Keep back only a tail that may be the mark's start.
        cut = s.held.size();
        for (std::size_t k = std::min(s.held.size(), end_mark.size() - 1); k > 0; --k) {
            if (s.held.compare(s.held.size() - k, k, end_mark, 0, k) == 0) {
                cut = s.held.size() - k;
                break;
            }
        }
        draw(s, s.held.substr(0, cut), now);
        s.held.erase(0, cut);
        return false;
    }
    draw(s, s.held.substr(0, cut), now);
    s.ended = now;
    s.r.screen_right = s.t.screen_right();
    if (s.r.typed) { s.r.key_to_exit = std::chrono::duration<double>(now - s.key).count(); }
    bytes = s.held.substr(cut + end_mark.size());
    s.held.clear();
    s.at = phase::shell_end;
    return true;
}

// The shell's report after the program: STATUS:END-STAMP:HEX>>.
void at_shell_end(run_state& s, const std::string& bytes) {
    s.text += bytes;
    const std::size_t end = s.text.find(">>");
    if (end == std::string::npos) { return; }
    const std::size_t first = s.text.find(':');
    const std::size_t second = s.text.find(':', first + 1);
    if (first < end && second < end) {
        s.exit = from_stamp(s, s.text.substr(first + 1, second - first - 1));
        s.r.shell_got = from_hex(s.text.substr(second + 1, end - second - 1));
        s.r.shell_reported = true;
    }
    s.at = phase::done;
}

// What reaches the terminal: the shell's marks, and the program's bytes between them, drawn.
void arrive(run_state& s, std::string bytes, clock_type::time_point now) {
    if (s.at == phase::shell_start && !at_shell_start(s, bytes, now)) { return; }
    if (s.at == phase::program && !in_program(s, bytes, now)) { return; }
    if (s.at == phase::shell_end) { at_shell_end(s, bytes); }
}

// Plays the terminal until the shell's report has come, the pty has closed or the time is out: the key at its
// moment, what it typed to the program, what the program sent read at the link's rate and over its delay.
void play(run_state& s, int master, double before_key, double timeout) {
    std::array<char, 65536> buffer{};
    bool open = true;
    auto deadline = after(s.started, 30 + before_key + timeout);  // ssh's set-up, then the run
    while (s.at != phase::done && clock_type::now() < deadline) {
        const auto now = clock_type::now();
        if (s.at == phase::program && !s.r.typed && now >= after(s.program_start, before_key)) {
            type(s, now, "q");
            s.key = now;
            s.r.typed = true;
            deadline = after(now, timeout);
        }
        while (!s.to_program.empty() && s.to_program.begin()->first <= now) {
            (void)write_all(master, s.to_program.begin()->second);
            s.to_program.erase(s.to_program.begin());
        }
        if (const std::string due = s.to_terminal.take(now); !due.empty()) { arrive(s, due, now); }
        if (!open || s.to_terminal.bytes >= window) {
            if (!open && s.to_terminal.items.empty()) { break; }  // the last writer has gone and all has come
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        pollfd p{master, POLLIN, 0};
        (void)poll(&p, 1, 1);
        if ((p.revents & (POLLIN | POLLHUP | POLLERR)) == 0) { continue; }
        const std::size_t allowed = s.reader.take(buffer.size());
        if (allowed == 0) { continue; }
        const ssize_t n = read(master, buffer.data(), allowed);
        if (n <= 0) {
            open = false;
            continue;
        }
        std::string bytes(buffer.data(), static_cast<std::size_t>(n));
        const auto read_at = clock_type::now();
        if (s.delay > 0) {
            s.to_terminal.put(after(read_at, s.delay), std::move(bytes));
        } else {
            arrive(s, std::move(bytes), read_at);
        }
    }
}

// The shell is done; ssh may take a moment to tear down. What the pty still gets meanwhile is read and dropped.
void reap(pid_t pid, int master) {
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
}
}  // namespace

result run(const std::vector<std::string>& argv, const link_case& link, double pty_rate, proxy* through,
           double before_key, double timeout) {
    int master = -1;
    const pid_t pid = start_in_pty(argv, master);
    run_state s{link, through, pty_rate};
    play(s, master, before_key, timeout);
    result& r = s.r;
    r.ended_by_itself = r.shell_reported && (!r.typed || s.exit < after(s.key, link.one_way));
    r.frames_until = std::chrono::duration<double>((r.typed                  ? after(s.key, 2 * link.one_way)
                                                    : s.at == phase::program ? clock_type::now()
                                                                             : s.ended) -
                                                   s.program_start)
                         .count();
    reap(pid, master);
    return r;
}

}  // namespace bench::slow
