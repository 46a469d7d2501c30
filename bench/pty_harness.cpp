// Runs the real orvexss in a pty at 80x25, and in a tmux server with an attached client, beside the plain per-frame
// loop (bench/frame_loop) in the same settings, and reports what each costs the machine and the terminal: its CPU and
// wake-ups per second, bytes per second, key-to-banner latency, time to the first frame, memory, and the picture:
// how many of the cells change between two refreshes the terminal sees.
#include "vt_terminal.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <poll.h>
#include <pty.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {
using clock_type = std::chrono::steady_clock;
const std::string saver_binary = ORVEXSS_BINARY;
const std::string loop_binary = FRAME_LOOP_BINARY;

double seconds_since(clock_type::time_point t) { return std::chrono::duration<double>(clock_type::now() - t).count(); }

// One field of /proc/PID/status, in kB: VmRSS for all that is resident, RssAnon for the heap and stacks alone.
long status_kb(pid_t pid, const std::string& field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(field, 0) == 0) { return std::strtol(line.c_str() + field.size(), nullptr, 10); }
    }
    return -1;
}

// The process's CPU time, and its voluntary context switches, each a wake-up from a wait: all its threads.
struct usage {
    double cpu = 0;
    long wakeups = 0;
};
usage usage_of(pid_t pid) {
    usage u;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close_paren = text.rfind(')');
    if (close_paren == std::string::npos) { return u; }
    std::stringstream fields(text.substr(close_paren + 2));
    std::vector<std::string> v;
    for (std::string f; fields >> f;) {
        v.push_back(f);
    }
    // After the name: state is field 3; utime and stime are fields 14 and 15.
    u.cpu = (std::stod(v.at(11)) + std::stod(v.at(12))) / static_cast<double>(sysconf(_SC_CLK_TCK));
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    if (DIR* d = opendir(tasks.c_str())) {
        while (const dirent* e = readdir(d)) {
            if (e->d_name[0] == '.') { continue; }
            std::ifstream in(tasks + "/" + e->d_name + "/status");
            for (std::string line; std::getline(in, line);) {
                if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
                    u.wakeups += std::strtol(line.c_str() + 24, nullptr, 10);
                }
            }
        }
        closedir(d);
    }
    return u;
}

// The picture: at each refresh the terminal sees (bytes after a pause), the cells that changed since the last one,
// of all but the bottom-right cell, which no frame reaches. A cell changes unless its glyph, its background and, under
// a glyph, its foreground all stay: a cell drawn again the same reads as unchanged, about 1 in 50 000.
struct picture {
    std::vector<bench::terminal::cell> last;
    double seen = 0;
    double changed = 0;
    void refresh(const bench::terminal& g) {
        if (!last.empty()) {
            for (std::size_t i = 0; i + 1 < g.cells.size(); ++i) {
                const bench::terminal::cell& a = last[i];
                const bench::terminal::cell& b = g.cells[i];
                seen += 1;
                changed += a.glyph != b.glyph || a.bg != b.bg || (b.glyph != U' ' && a.fg != b.fg) ? 1 : 0;
            }
        }
        last = g.cells;
    }
};

// Reads what the master has for `seconds`, or until `until` holds; bytes after a pause of 10 ms or more start a
// refresh, for `p`. Returns the bytes read.
template <typename stop_test>
long long pump(int master, bench::terminal& g, double seconds, stop_test until, picture* p) {
    long long total = 0;
    const auto start = clock_type::now();
    auto last_read = clock_type::now();
    std::array<char, 65536> buffer{};
    while (seconds_since(start) < seconds && !until()) {
        pollfd request{master, POLLIN, 0};
        if (poll(&request, 1, 5) <= 0) { continue; }
        const ssize_t n = read(master, buffer.data(), buffer.size());
        if (n <= 0) { break; }
        if (p != nullptr && seconds_since(last_read) >= 0.01) { p->refresh(g); }
        last_read = clock_type::now();
        total += n;
        g.feed(buffer.data(), static_cast<std::size_t>(n));
    }
    return total;
}

struct pty_run {
    double first_frame_ms = -1;
    double bytes_per_second = 0;
    double key_to_banner_ms = -1;
    // Anonymous memory, the only kind a leak grows: the file pages of code first run late (a first short write,
    // say) come 64 kB at a time, the kernel's fault-around, and grow nothing.
    long anon_first_kb = 0;  // after the first second
    long anon_last_kb = 0;
    long rss_max_kb = 0;
    double cpu = 0;
    double wakeups = 0;
    picture shown;
};

pty_run run_in_pty(const std::string& binary, double seconds) {
    pty_run r;
    winsize size{25, 80, 0, 0};
    int master = -1;
    const auto started = clock_type::now();
    const pid_t pid = forkpty(&master, nullptr, nullptr, &size);
    if (pid == 0) {
        execl(binary.c_str(), binary.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    bench::terminal g;
    // Time to the first frame: the first bytes to arrive are the cleared screen with the first frame on it.
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 2000) > 0) { r.first_frame_ms = seconds_since(started) * 1000; }
    const auto never = [] { return false; };
    long long bytes = pump(master, g, 0.5, never, nullptr);  // the start and the first probes
    const auto measuring = clock_type::now();
    const usage before = usage_of(pid);
    double next_sample = 0.5;
    while (seconds_since(measuring) < seconds) {
        bytes += pump(master, g, 0.1, never, &r.shown);
        if (seconds_since(measuring) >= next_sample) {
            const long rss = status_kb(pid, "VmRSS:");
            const long anon = status_kb(pid, "RssAnon:");
            if (r.anon_first_kb == 0) { r.anon_first_kb = anon; }
            r.anon_last_kb = anon;
            r.rss_max_kb = std::max(r.rss_max_kb, rss);
            next_sample += 0.5;
        }
    }
    const usage after = usage_of(pid);
    const double elapsed = seconds_since(measuring);
    r.cpu = (after.cpu - before.cpu) / elapsed;
    r.wakeups = static_cast<double>(after.wakeups - before.wakeups) / elapsed;
    r.bytes_per_second = static_cast<double>(bytes) / elapsed;
    const auto key = clock_type::now();
    (void)write(master, "q", 1);
    pump(
        master, g, 2.0, [&] { return g.banner_drawn(); }, nullptr);
    if (g.banner_drawn()) { r.key_to_banner_ms = seconds_since(key) * 1000; }
    std::array<char, 65536> buffer{};
    while (read(master, buffer.data(), buffer.size()) > 0) {}
    int status = 0;
    waitpid(pid, &status, 0);
    close(master);
    return r;
}

std::string run_command(const std::string& command) {
    std::string out;
    FILE* f = popen(command.c_str(), "r");  // NOLINT(cert-env33-c): the bench drives tmux through the shell
    if (f == nullptr) { return out; }
    std::array<char, 256> buffer{};
    while (std::fgets(buffer.data(), buffer.size(), f) != nullptr) {
        out += buffer.data();
    }
    pclose(f);
    return out;
}

struct tmux_run {
    double server_cpu = -1;
    double client_bytes_per_second = 0;
    double cpu = -1;  // the program's, in its pane
    double wakeups = -1;
};

// The program in a pane of a private tmux server, shown by a client attached through a pty that we drain.
tmux_run run_in_tmux(const std::string& binary, double seconds) {
    tmux_run r;
    std::string dir_template = "/tmp/orvexss-bench-XXXXXX";
    const std::string dir = mkdtemp(dir_template.data());
    const std::string socket = dir + "/sock";
    const std::string config = dir + "/tmux.conf";
    std::ofstream(config) << "set -g status off\n";
    const std::string tmux = "LANG=C.UTF-8 tmux -u -S " + socket + " -f " + config;
    run_command(tmux + R"( new-session -d -x 80 -y 25 "sh -c 'echo \$\$ > )" + dir + "/pid; exec " + binary +
                R"('; sleep 30")");
    const auto server =
        static_cast<pid_t>(std::strtol(run_command(tmux + " display-message -p '#{pid}'").c_str(), nullptr, 10));
    winsize size{25, 80, 0, 0};
    int master = -1;
    const pid_t client = forkpty(&master, nullptr, nullptr, &size);
    if (client == 0) {
        setenv("LANG", "C.UTF-8", 1);
        setenv("TERM", "xterm-256color", 1);
        execlp("tmux", "tmux", "-u", "-S", socket.c_str(), "attach", static_cast<char*>(nullptr));
        _exit(127);
    }
    bench::terminal g;
    const auto never = [] { return false; };
    pump(master, g, 1.0, never, nullptr);  // let the client settle
    const auto program = static_cast<pid_t>(std::strtol(run_command("cat " + dir + "/pid").c_str(), nullptr, 10));
    const double before = usage_of(server).cpu;
    const usage program_before = usage_of(program);
    const auto start = clock_type::now();
    const long long bytes = pump(master, g, seconds, never, nullptr);
    const double elapsed = seconds_since(start);
    const usage program_after = usage_of(program);
    r.server_cpu = (usage_of(server).cpu - before) / elapsed;
    r.client_bytes_per_second = static_cast<double>(bytes) / elapsed;
    if (program > 0) {
        r.cpu = (program_after.cpu - program_before.cpu) / elapsed;
        r.wakeups = static_cast<double>(program_after.wakeups - program_before.wakeups) / elapsed;
    }
    run_command(tmux + " kill-server");
    close(master);
    int status = 0;
    waitpid(client, &status, 0);
    run_command("rm -rf " + dir);
    return r;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}

// The medians of a program's runs, on the pty and in tmux.
struct summary {
    std::vector<double> latency, first, bytes, cpu, wakeups, tmux_cpu, tmux_wakeups, server_cpu, server_bytes;
    long rss_max = 0;
    long rss_growth = 0;
    double seen = 0;
    double changed = 0;
};

summary measure(const std::string& binary, int runs, double seconds) {
    summary s;
    for (int i = 0; i < runs; ++i) {
        const pty_run r = run_in_pty(binary, seconds);
        s.latency.push_back(r.key_to_banner_ms);
        s.first.push_back(r.first_frame_ms);
        s.bytes.push_back(r.bytes_per_second);
        s.cpu.push_back(r.cpu);
        s.wakeups.push_back(r.wakeups);
        s.rss_max = std::max(s.rss_max, r.rss_max_kb);
        s.rss_growth = std::max(s.rss_growth, r.anon_last_kb - r.anon_first_kb);
        s.seen += r.shown.seen;
        s.changed += r.shown.changed;
        const tmux_run t = run_in_tmux(binary, seconds);
        s.tmux_cpu.push_back(t.cpu);
        s.tmux_wakeups.push_back(t.wakeups);
        s.server_cpu.push_back(t.server_cpu);
        s.server_bytes.push_back(t.client_bytes_per_second);
    }
    return s;
}

void row(const char* figure, const char* format, double saver, double loop, const char* goal) {
    std::printf("| %s | ", figure);
    std::printf(format, saver);
    std::printf(" | ");
    std::printf(format, loop);
    std::printf(" | %s |\n", goal);
}
}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? static_cast<int>(std::strtol(argv[1], nullptr, 10)) : 5;
    const double seconds = argc > 2 ? std::strtod(argv[2], nullptr) : 3.0;
    const summary o = measure(saver_binary, runs, seconds);
    const summary l = measure(loop_binary, runs, seconds);
    std::printf("| pty and tmux, 80x25, medians of %d runs of %.0f s | orvexss | plain per-frame loop | goal |\n", runs,
                seconds);
    std::printf("|---|---|---|---|\n");
    row("saver CPU per second of run, drained pty", "%.3f", median(o.cpu), median(l.cpu), "<= 0.05");
    row("saver CPU per second of run, tmux pane", "%.3f", median(o.tmux_cpu), median(l.tmux_cpu), "<= 0.05");
    row("wake-ups per second (voluntary context switches), drained pty", "%.0f", median(o.wakeups), median(l.wakeups),
        "<= 120");
    row("wake-ups per second, tmux pane", "%.0f", median(o.tmux_wakeups), median(l.tmux_wakeups), "<= 120");
    std::printf("| cells that change between two refreshes the terminal sees, as much as it takes at once | %.5f | - | "
                "|\n",
                o.seen > 0 ? o.changed / o.seen : -1);
    row("key to banner on the terminal, median", "%.2f ms", median(o.latency), median(l.latency),
        "<= the loop's, <= 2 ms");
    row("key to banner on the terminal, maximum", "%.2f ms", *std::max_element(o.latency.begin(), o.latency.end()),
        *std::max_element(l.latency.begin(), l.latency.end()), "<= 2 ms");
    row("start to first frame on the terminal", "%.2f ms", median(o.first), median(l.first), "<= 10 ms");
    row("resident memory, largest", "%.2f MB", static_cast<double>(o.rss_max) / 1024,
        static_cast<double>(l.rss_max) / 1024, "<= 4 MB");
    std::printf("| anonymous resident memory, growth after the first second | %ld kB | %ld kB | 0 |\n", o.rss_growth,
                l.rss_growth);
    row("bytes the real program sends to the pty per second", "%.0f kB/s", median(o.bytes) / 1000,
        median(l.bytes) / 1000, "");
    row("tmux server CPU, showing the run to a client", "%.3f", median(o.server_cpu), median(l.server_cpu), "<= 0.12");
    row("bytes tmux sends its client per second", "%.0f kB/s", median(o.server_bytes) / 1000,
        median(l.server_bytes) / 1000, "");
    return 0;
}
