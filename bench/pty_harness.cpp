// Runs the real orvexss in a pty at 80x25, and in a tmux server with an attached client, and reports what it costs
// the terminal: CPU per second, bytes per second, key-to-banner latency, time to the first frame, memory.
#include "vt_terminal.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {
using clock_type = std::chrono::steady_clock;
const std::string binary = ORVEXSS_BINARY;

double seconds_since(clock_type::time_point t) { return std::chrono::duration<double>(clock_type::now() - t).count(); }

// One field of /proc/PID/status, in kB: VmRSS for all that is resident, RssAnon for the heap and stacks alone.
long status_kb(pid_t pid, const std::string& field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(field, 0) == 0) { return std::atol(line.c_str() + field.size()); }
    }
    return -1;
}

double cpu_seconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close_paren = text.rfind(')');
    if (close_paren == std::string::npos) { return 0; }
    std::stringstream fields(text.substr(close_paren + 2));
    std::string f;
    std::vector<std::string> v;
    while (fields >> f) {
        v.push_back(f);
    }
    // After the name: state is field 3; utime and stime are fields 14 and 15.
    return (std::stod(v.at(11)) + std::stod(v.at(12))) / static_cast<double>(sysconf(_SC_CLK_TCK));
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
    double saver_cpu = 0;
};

// Reads what the master has until `until` holds or `seconds` pass; returns the bytes read.
long long pump(int master, bench::terminal& g, double seconds, const std::function<bool()>& until) {
    long long total = 0;
    const auto start = clock_type::now();
    std::array<char, 65536> buffer{};
    while (seconds_since(start) < seconds && !until()) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 5) <= 0) { continue; }
        const ssize_t n = read(master, buffer.data(), buffer.size());
        if (n <= 0) { break; }
        total += n;
        g.feed(buffer.data(), static_cast<std::size_t>(n));
    }
    return total;
}

pty_run run_in_pty(double seconds) {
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
    std::array<char, 65536> buffer{};
    // Time to the first frame: the first bytes to arrive are the cleared screen with the first frame on it.
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 2000) > 0) { r.first_frame_ms = seconds_since(started) * 1000; }
    long long bytes = 0;
    const auto measuring = clock_type::now();
    double next_sample = 1.0;
    const double cpu_before = cpu_seconds(pid);
    while (seconds_since(measuring) < seconds) {
        bytes += pump(master, g, 0.05, [] { return false; });
        if (seconds_since(measuring) >= next_sample) {
            const long rss = status_kb(pid, "VmRSS:");
            const long anon = status_kb(pid, "RssAnon:");
            if (r.anon_first_kb == 0) { r.anon_first_kb = anon; }
            r.anon_last_kb = anon;
            r.rss_max_kb = std::max(r.rss_max_kb, rss);
            next_sample += 0.5;
        }
    }
    r.saver_cpu = (cpu_seconds(pid) - cpu_before) / seconds_since(measuring);
    r.bytes_per_second = static_cast<double>(bytes) / seconds_since(measuring);
    const auto key = clock_type::now();
    (void)write(master, "q", 1);
    pump(master, g, 2.0, [&] { return g.banner_drawn(); });
    if (g.banner_drawn()) { r.key_to_banner_ms = seconds_since(key) * 1000; }
    while (read(master, buffer.data(), buffer.size()) > 0) {}
    int status = 0;
    waitpid(pid, &status, 0);
    close(master);
    return r;
}

std::string run_command(const std::string& command) {
    std::string out;
    FILE* f = popen(command.c_str(), "r");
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
};

// The saver in a pane of a private tmux server, shown by a client attached through a pty that we drain.
tmux_run run_in_tmux(double seconds) {
    tmux_run r;
    char dir_template[] = "/tmp/orvexss-bench-XXXXXX";
    const std::string dir = mkdtemp(dir_template);
    const std::string socket = dir + "/sock";
    const std::string config = dir + "/tmux.conf";
    std::ofstream(config) << "set -g status off\n";
    const std::string tmux = "LANG=C.UTF-8 tmux -u -S " + socket + " -f " + config;
    run_command(tmux + " new-session -d -x 80 -y 25 '" + binary + "; sleep 30'");
    const pid_t server = std::atoi(run_command(tmux + " display-message -p '#{pid}'").c_str());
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
    pump(master, g, 1.0, [] { return false; });  // let the client settle
    const double before = cpu_seconds(server);
    const auto start = clock_type::now();
    const long long bytes = pump(master, g, seconds, [] { return false; });
    const double elapsed = seconds_since(start);
    r.server_cpu = (cpu_seconds(server) - before) / elapsed;
    r.client_bytes_per_second = static_cast<double>(bytes) / elapsed;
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
}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
    const double seconds = argc > 2 ? std::atof(argv[2]) : 3.0;
    std::vector<double> latency;
    std::vector<double> first;
    std::vector<double> bytes;
    std::vector<double> cpu;
    long rss_max = 0;
    long rss_growth = 0;
    for (int i = 0; i < runs; ++i) {
        const pty_run r = run_in_pty(seconds);
        latency.push_back(r.key_to_banner_ms);
        first.push_back(r.first_frame_ms);
        bytes.push_back(r.bytes_per_second);
        cpu.push_back(r.saver_cpu);
        rss_max = std::max(rss_max, r.rss_max_kb);
        rss_growth = std::max(rss_growth, r.anon_last_kb - r.anon_first_kb);
    }
    std::vector<double> tmux_cpu;
    std::vector<double> tmux_bytes;
    for (int i = 0; i < runs; ++i) {
        const tmux_run t = run_in_tmux(seconds);
        tmux_cpu.push_back(t.server_cpu);
        tmux_bytes.push_back(t.client_bytes_per_second);
    }
    std::printf("| pty and tmux, 80x25, medians of %d runs of %.0f s | value | goal |\n", runs, seconds);
    std::printf("|---|---|---|\n");
    std::printf("| key to banner on the terminal, median | %.2f ms | <= 2 ms |\n", median(latency));
    std::printf("| key to banner on the terminal, maximum | %.2f ms | <= 20 ms |\n",
                *std::max_element(latency.begin(), latency.end()));
    std::printf("| start to first frame on the terminal | %.2f ms | <= 10 ms |\n", median(first));
    std::printf("| resident memory, largest | %.2f MB | <= 4 MB |\n", static_cast<double>(rss_max) / 1024);
    std::printf("| anonymous resident memory, growth after the first second | %ld kB | 0 |\n", rss_growth);
    std::printf("| bytes the real program sends to the pty per second | %.0f kB/s | |\n", median(bytes) / 1000);
    std::printf("| saver CPU | %.2f | |\n", median(cpu));
    std::printf("| tmux server CPU, showing the run to a client | %.3f | <= 0.20 |\n", median(tmux_cpu));
    std::printf("| bytes tmux sends its client per second | %.0f kB/s | |\n", median(tmux_bytes) / 1000);
    return 0;
}
