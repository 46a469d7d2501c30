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
#include "slow_run.hpp"
#include "vt_terminal.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace bench::slow;

namespace {
double median(std::vector<double> v) {
    if (v.empty()) { return -1; }
    std::sort(v.begin(), v.end());
    if (v.front() < 0) { return -1; }
    return v[v.size() / 2];
}

std::string seconds_text(double s) {
    std::array<char, 32> text{};
    if (s < 0.01) {
        (void)std::snprintf(text.data(), text.size(), "%.2f ms", s * 1000);
    } else if (s < 1) {
        (void)std::snprintf(text.data(), text.size(), "%.0f ms", s * 1000);
    } else {
        (void)std::snprintf(text.data(), text.size(), "%.2f s", s);
    }
    return text.data();
}

std::string rate_text(double rate) {
    std::array<char, 32> text{};
    if (rate <= 0) { return "unlimited"; }
    if (rate < 1000) {
        (void)std::snprintf(text.data(), text.size(), "%.0f B/s", rate);
    } else if (rate < 1e6) {
        (void)std::snprintf(text.data(), text.size(), "%.1f kB/s", rate / 1000);
    } else {
        (void)std::snprintf(text.data(), text.size(), "%.0f MB/s", rate / 1e6);
    }
    return text.data();
}

std::string link_text(const link_case& link, bool over_ssh) {
    std::string out = std::string(over_ssh ? "ssh, " : "pty, ") + rate_text(link.rate);
    if (link.one_way > 0) { out += ", " + std::to_string(std::lround(link.one_way * 1000)) + " ms each way"; }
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
            link.rate = std::strtod(fields[0].c_str(), nullptr);
            link.one_way = fields.size() > 1 ? std::strtod(fields[1].c_str(), nullptr) / 1000 : 0;
            for (std::size_t k = 2; k < fields.size(); ++k) {
                if (fields[k] == "open" && over_ssh) {
                    link.open_wire = true;
                } else if (fields[k] == "open" || !bench::parse_answering(fields[k], link.answering)) {
                    (void)std::fprintf(stderr, "slow_harness: no such manner in %s%s\n", item.c_str(),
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

// What the runs of one link and program showed, for its row.
struct tally {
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
};

void count(tally& c, const result& r) {
    c.by_itself += r.ended_by_itself ? 1 : 0;
    c.full.push_back(r.first_full < 0 ? 1e9 : r.first_full);
    if (r.first_full < 0) { c.not_full_by = std::min(c.not_full_by, r.frames_until); }
    if (r.shell_reported) {
        ++c.reported;
        std::string others = r.shell_got;
        others.erase(std::remove(others.begin(), others.end(), 'q'), others.end());
        c.answers_left += others.empty() ? 0 : 1;
        c.most_left = std::max(c.most_left, others.size());
    }
    if (r.typed && r.shell_reported) {
        ++c.typed;
        c.key_left += r.shell_got.find('q') != std::string::npos ? 1 : 0;
    }
    if (r.typed && !r.ended_by_itself) {
        ++c.waited;
        c.banner.push_back(r.key_to_banner < 0 ? 1e9 : r.key_to_banner);
        c.exit.push_back(r.key_to_exit < 0 ? 1e9 : r.key_to_exit);
        c.bytes.push_back(static_cast<double>(r.bytes_after_key));
        c.right += r.screen_right ? 1 : 0;
    }
}

// The program's shell line, from a shell as a user starts it (a program run straight on the pty would lead its
// session), or over ssh through a proxy of the link's.
result run_once(const link_case& link, const std::string& program, bool over_ssh, double before_key, double timeout) {
    const std::string line = shell_line(program);
    std::vector<std::string> command{"sh", "-c", line};
    std::unique_ptr<proxy> through;
    if (over_ssh) {
        through = std::make_unique<proxy>(static_cast<int>(std::strtol(std::getenv("SSH_PORT"), nullptr, 10)),
                                          link.rate, link.open_wire);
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
    return run(command, link, over_ssh ? 0 : link.rate, through.get(), before_key, timeout);
}

void print_row(const std::string& link, const std::string& label, const tally& c, int runs, double timeout) {
    const auto shown = [&](std::vector<double> v, const char* never) {
        if (v.empty()) { return std::string("-"); }
        const double m = median(std::move(v));
        return m >= 1e9 || m < 0 ? std::string(never) : seconds_text(m);
    };
    const std::string too_long = "> " + std::to_string(static_cast<int>(timeout)) + " s";
    std::array<char, 32> bytes_text{'-'};
    if (!c.bytes.empty()) {
        (void)std::snprintf(bytes_text.data(), bytes_text.size(), "%.1f kB", median(c.bytes) / 1000);
    }
    std::string left = share(c.answers_left, c.reported);
    if (c.answers_left > 0) { left += " (up to " + std::to_string(c.most_left) + " B)"; }
    if (c.reported < runs) { left += " (" + std::to_string(runs - c.reported) + " runs never came back)"; }
    (void)std::printf("| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n", link.c_str(), label.c_str(),
                      shown(c.banner, too_long.c_str()).c_str(), shown(c.exit, too_long.c_str()).c_str(),
                      bytes_text.data(), share(c.right, c.waited).c_str(), share(c.by_itself, runs).c_str(),
                      left.c_str(), share(c.key_left, c.typed).c_str(),
                      shown(c.full, ("> " + seconds_text(c.not_full_by)).c_str()).c_str());
    (void)std::fflush(stdout);
}
}  // namespace

int main(int argc, char** argv) {
    (void)signal(SIGPIPE, SIG_IGN);
    if (argc < 3) {
        (void)std::fprintf(stderr, "usage: slow_harness RUNS LABEL=PROGRAM... [ssh]\n");
        return 2;
    }
    const int runs = std::max(1, static_cast<int>(std::strtol(argv[1], nullptr, 10)));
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
    const double timeout =
        std::strtod(std::getenv("SLOW_TIMEOUT") != nullptr ? std::getenv("SLOW_TIMEOUT") : "40", nullptr);
    const std::vector<link_case> links = chosen_links(over_ssh);
    std::mt19937 random(std::random_device{}());
    std::uniform_real_distribution<double> moment(1.5, 2.5);
    (void)std::printf(
        "| link | program | key to banner | key to exit | bytes after the key | final screen right | ended by "
        "itself | answers left for the shell | key left for the shell | first full screen |\n");
    (void)std::printf("|---|---|---|---|---|---|---|---|---|---|\n");
    for (const link_case& link : links) {
        for (const auto& [label, program] : programs) {
            tally c;
            for (int k = 0; k < runs; ++k) {
                count(c, run_once(link, program, over_ssh, moment(random) + 2 * link.one_way, timeout));
            }
            print_row(link_text(link, over_ssh), label, c, runs, timeout);
        }
    }
    return 0;
}
