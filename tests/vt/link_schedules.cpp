// Schedules for the simulated link: the rate in force, random schedules drawn from a seed, and a schedule written
// as a row of C++ for the table of fixed cases.
#include "link_sim.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <random>

namespace link_sim {

namespace {
using generator = std::mt19937_64;

double uniform(generator& g, double low, double high) { return std::uniform_real_distribution<>{low, high}(g); }

// Log-uniform between low and high: as many slow links as fast ones.
double spread(generator& g, double low, double high) { return std::exp(uniform(g, std::log(low), std::log(high))); }

bool chance(generator& g, double p) { return uniform(g, 0, 1) < p; }

// Keeps six significant digits, so 1234567.8 is written as 1.23457e+06 and a row can differ
// slightly from the case it came from.
std::string number(double v) {
    std::array<char, 32> text{};
    (void)std::snprintf(text.data(), text.size(), "%.6g", v);
    return text.data();
}

std::string quoted(const std::string& bytes) {
    std::string out = "\"";
    for (const char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        if (b < 0x20 || b >= 0x7F || ch == '"' || ch == '\\') {
            // The two quotes after the hex digits close the literal and open another, because a \x
            // escape takes in every hex digit that follows: bytes 1b 61 become \x1b""a, not \x1ba.
            // Six characters and the terminator fit in the eight.
            std::array<char, 8> code{};
            (void)std::snprintf(code.data(), code.size(), R"(\x%02x"")", b);
            out += code.data();
        } else {
            out += ch;
        }
    }
    return out + "\"";
}

// as_row pastes the result after terminal_kind::, so each string must spell its enumerator
// exactly. A value without a case here comes out as normal.
const char* kind_name(terminal_kind k) {
    switch (k) {
    case terminal_kind::normal:
        return "normal";
    case terminal_kind::never:
        return "never";
    case terminal_kind::twice:
        return "twice";
    case terminal_kind::first_only:
        return "first_only";
    case terminal_kind::late:
        return "late";
    case terminal_kind::stall:
        return "stall";
    case terminal_kind::eight_bit:
        return "eight_bit";
    case terminal_kind::other_reply:
        return "other_reply";
    case terminal_kind::drops:
        return "drops";
    }
    return "normal";
}

void random_link(generator& g, link_case& c) {
    c.rate = chance(g, 0.2) ? 0 : spread(g, 1e3, 10e6);
    // Squaring favours near links: a draw of 0.5 gives 0.25 s.
    c.one_way = chance(g, 0.3) ? 0 : std::pow(uniform(g, 0, 1), 2);
    c.ssh = chance(g, 0.5);
    if (c.ssh && chance(g, 0.7)) { c.buffer = static_cast<std::size_t>(spread(g, 16e3, 4e6)); }
    // 100e6 stands for unlimited in this walk. In c.rate unlimited is 0, but in a change 0 is a
    // stall and -1 is unlimited.
    double rate = c.rate > 0 ? c.rate : 100e6;
    // Moments of virtual time: the loop ends by chance or past 12 s, never by counting.
    for (double at = uniform(g, 0.3, 4); at < 12 && chance(g, 0.6); at += uniform(g, 0.5, 4)) {  // NOLINT(cert-flp30-c)
        if (chance(g, 0.1)) {
            c.changes.push_back({at, 0});  // a stall, and the rate back after it
            // Moving the loop's own clock past the stall keeps the changes in ascending order,
            // which rate_at relies on.
            at += uniform(g, 0.1, 2);
            c.changes.push_back({at, rate >= 100e6 ? -1 : rate});
            continue;
        }
        // Each change scales the previous rate: 50e6 times 3 is clamped to 100e6 and so stored as
        // -1.
        rate = std::clamp(rate * spread(g, 0.01, 100), 1e3, 100e6);
        c.changes.push_back({at, rate >= 100e6 ? -1 : rate});
    }
}

void random_terminal(generator& g, link_case& c) {
    // The cast reaches the values 1 to 8, so a kind added above them is not drawn until the bound
    // is raised.
    if (!chance(g, 0.5)) { c.terminal = static_cast<terminal_kind>(1 + std::uniform_int_distribution<>{0, 7}(g)); }
    c.late_s = c.terminal == terminal_kind::late ? uniform(g, 0.05, 1) : uniform(g, 0.5, 3);
    // The draw above is made for every kind and dropped here; skipping it instead would shift the
    // later draws and change the case a seed gives.
    if (c.terminal != terminal_kind::late && c.terminal != terminal_kind::stall) { c.late_s = 0; }
    c.stall_at = c.terminal == terminal_kind::stall ? std::uniform_int_distribution<>{1, 10}(g) : 0;
    c.drop_every = c.terminal == terminal_kind::drops ? std::uniform_int_distribution<>{2, 10}(g) : 0;
    if (chance(g, 0.3)) {
        c.split_at = static_cast<std::size_t>(std::uniform_int_distribution<>{1, 8}(g));
        c.split_gap = uniform(g, 0.001, std::max(0.002, 2 * c.one_way + 0.03));
        c.first_split = chance(g, 0.5);
    }
    c.wide = chance(g, 0.2);
    c.bytes = chance(g, 0.05);
    c.wraps_at_once = chance(g, 0.1);
}

void random_user(generator& g, link_case& c) {
    c.key_at = chance(g, 0.1) ? uniform(g, 0.02, 0.5) : uniform(g, 0.5, 10);
    const double k = uniform(g, 0, 1);
    c.key = k < 0.8 ? "q" : k < 0.85 ? "\x1b" : k < 0.9 ? "\x1b[A" : k < 0.95 ? "\x1b[15~" : std::string(200, 'p');
    if (chance(g, 0.1)) { c.signal_at = uniform(g, 0.01, c.key_at); }
    if (chance(g, 0.1)) {
        // Stopped and continued before the key: while stopped, the shell reads the terminal.
        c.stop_at = uniform(g, 0.01, c.key_at);
        c.continue_at = c.stop_at + uniform(g, 0, 2);
        // The key only moves later, so a signal drawn before it stays before it. With the key at
        // 3, a continue at 4 and a draw of 1, the key lands at 5.
        c.key_at = std::max(c.key_at, c.continue_at + uniform(g, 0.5, 3));
    }
}
}  // namespace

// Returns -1 for unlimited and 0 for stalled. The last change at or before t wins: with changes
// {2, 5000} and {4, 0}, t = 3 gives 5000 and t = 4 already gives 0.
double rate_at(const link_case& c, double t) {
    double rate = c.rate > 0 ? c.rate : -1;
    for (const rate_change& k : c.changes) {
        if (k.at <= t) { rate = k.rate; }
    }
    return rate;
}

// The link comes first because random_terminal sizes the split gap from one_way. Reordering or
// adding draws changes what existing seeds produce, and so can another standard library, whose
// distributions may differ.
link_case random_case(std::uint64_t seed) {
    generator g{seed};
    link_case c;
    c.name = "seed " + std::to_string(seed);
    random_link(g, c);
    random_terminal(g, c);
    random_user(g, c);
    return c;
}

// Designated initializers must follow the order in which link_case declares its members, so the
// add calls must too. A field left out takes its default there, which has to agree with the
// condition that skips it.
std::string as_row(const link_case& c) {
    std::string row = "link_case{.name = " + quoted(c.name) + ", .rate = " + number(c.rate) +
                      ", .one_way = " + number(c.one_way) + ", .ssh = " + (c.ssh ? "true" : "false") +
                      ", .terminal = terminal_kind::" + kind_name(c.terminal);
    const auto add = [&row](const char* field, const std::string& value) {
        row += std::string(", .") + field + " = " + value;
    };
    if (c.late_s != 0) { add("late_s", number(c.late_s)); }
    if (c.stall_at != 0) { add("stall_at", std::to_string(c.stall_at)); }
    add("key_at", number(c.key_at));
    if (c.key != "q") { add("key", quoted(c.key)); }
    if (c.signal_at >= 0) { add("signal_at", number(c.signal_at)); }
    if (c.split_at != 0) {
        add("split_at", std::to_string(c.split_at));
        add("split_gap", number(c.split_gap));
    }
    if (!c.changes.empty()) {
        std::string list = "{";
        for (const rate_change& k : c.changes) {
            // The opening brace alone has size 1, so the first change gets no comma: {{2, 0},
            // {3.5, -1}}.
            list += (list.size() > 1 ? ", {" : "{") + number(k.at) + ", " + number(k.rate) + "}";
        }
        add("changes", list + "}");
    }
    if (c.buffer != 0) { add("buffer", std::to_string(c.buffer)); }
    if (c.wide) { add("wide", "true"); }
    if (c.bytes) { add("bytes", "true"); }
    if (c.wraps_at_once) { add("wraps_at_once", "true"); }
    if (c.drop_every != 0) { add("drop_every", std::to_string(c.drop_every)); }
    if (c.stop_at >= 0) {
        add("stop_at", number(c.stop_at));
        add("continue_at", number(c.continue_at));
    }
    if (c.first_split) { add("first_split", "true"); }
    return row + "},";
}

}  // namespace link_sim
