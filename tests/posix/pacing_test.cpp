// The pacing decisions on simulated links and terminals, in virtual time: one table of links (rates, one-way
// delays, ssh's queue), terminals (late, doubled, mute, stalled, other forms, answers split in two) and keys, each
// run against what a user of a far or odd link expects.
#include "link_sim.hpp"
#include "replies.hpp"

#include <algorithm>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {
using link_sim::link_case;
using link_sim::run_result;
using link_sim::terminal_kind;

constexpr double ample = 150e3;  // bytes a second: a link this fast keeps up with the frames

double round_trip(const link_case& c) { return 2 * c.one_way; }

bool ample_link(const link_case& c) { return (c.rate <= 0 || c.rate >= ample) && c.changes.empty(); }

// Terminals whose answers show the link: every request answered, in a form we asked for.
bool answers_every_request(const link_case& c) {
    return c.terminal != terminal_kind::never && c.terminal != terminal_kind::first_only &&
           c.terminal != terminal_kind::other_reply && c.terminal != terminal_kind::drops;
}

// When the first probes are done, on a link that answers.
double probes_done(const link_case& c) {
    return 2 * round_trip(c) + (c.terminal == terminal_kind::late ? 2 * c.late_s : 0) + 0.5;
}

// How long the link itself stalled, before the key.
double link_stall(const link_case& c) {
    double stalled = 0;
    for (std::size_t i = 0; i < c.changes.size(); ++i) {
        if (c.changes[i].rate != 0 || c.changes[i].at >= c.key_at) { continue; }
        const double end = i + 1 < c.changes.size() ? std::min(c.changes[i + 1].at, c.key_at) : c.key_at;
        stalled = std::max(stalled, end - c.changes[i].at);
    }
    return stalled;
}

// Where the key must stay for the shell: on an ample link once the probes are done, and on a terminal that never
// answers or stops answering.
bool key_must_stay(const link_case& c) {
    if (c.signal_at >= 0) { return false; }
    if (c.terminal == terminal_kind::never || c.terminal == terminal_kind::first_only) { return c.key_at > 1.5; }
    return ample_link(c) && c.terminal != terminal_kind::stall && c.key_at > probes_done(c);
}

bool answers_at_all(const link_case& c) { return c.terminal != terminal_kind::never; }

std::string shown(const std::string& bytes) {
    std::string out;
    for (const char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        if (b < 0x20 || b >= 0x7F) {
            out += "\\x" + std::string{"0123456789abcdef"[b >> 4U]} + "0123456789abcdef"[b & 15U];
        } else {
            out += ch;
        }
    }
    return out;
}

// Every promise that holds on every link and terminal.
void expect_promises(const link_case& c, const run_result& r) {
    SCOPED_TRACE(c.name + " " + std::to_string(c.split_at) + " " + std::to_string(c.split_gap));
    // No byte of an answer reaches the program that reads the terminal next.
    EXPECT_TRUE(r.shell_got.empty() || r.shell_got == c.key)
        << "the shell got \"" << shown(r.shell_got) << "\" (requests " << r.requests << ", answers " << r.answers
        << ")";
    if (c.signal_at >= 0) {
        // The handler takes the answers in flight within the bounded wait, then the signal ends the run.
        EXPECT_GE(r.exited, 0) << "the run never ended";
        EXPECT_LE(r.exited - c.signal_at, 5.0) << "the wait after the signal";
        return;
    }
    // The run ends only on the key.
    EXPECT_FALSE(r.ended_by_itself) << "ended at " << r.key_seen << " s, before the key reached it";
    ASSERT_GE(r.key_seen, 0) << "the key never ended the run";
    if (key_must_stay(c)) { EXPECT_EQ(r.shell_got, c.key) << "the key is left for the shell"; }
    // Frames never freeze for long: a terminal that stops answering runs free within about a second.
    EXPECT_LE(r.longest_gap_before_key, round_trip(c) + link_stall(c) + 1.25)
        << "the longest time the terminal drew no frame";
    // The wait at the end is bounded: by the longest round trip on a terminal that answers, by 2 s after the first
    // request on one that never has.
    ASSERT_GE(r.exited, 0) << "the program never ended";
    if (answers_at_all(c)) {
        EXPECT_LE(r.exited - r.closing_sent, std::min(5.0, 2 * r.longest_trip + 0.6)) << "the wait at the end";
    } else {
        EXPECT_LE(r.exited, std::max(r.closing_sent, 2.0) + 0.05) << "the wait at the end, on a mute terminal";
    }
    // Key to banner, on terminals that answer, once the probes have shown the link: its own time and little more.
    if (answers_every_request(c) && c.changes.empty() && c.key_at > probes_done(c)) {
        const double closing = c.rate > 0 ? static_cast<double>(link_sim::closing_bytes) / c.rate : 0;
        // A terminal that answers late looks like one that far away.
        const double one_way = c.one_way + (c.terminal == terminal_kind::late ? c.late_s / 2 : 0);
        const double bound = c.ssh ? 2 * one_way + 1.5 * closing + 0.3 : 2 * one_way + 1.25 * closing + 0.15;
        EXPECT_GE(r.banner_drawn, 0) << "the banner never came";
        EXPECT_LE(r.banner_drawn - c.key_at, bound) << "key to banner";
    }
}

std::vector<link_case> links() {
    std::vector<link_case> cases{
        // Near links, fast and slow, on a pty and behind ssh.
        {"local and fast", 0, 0},
        {"a multiplexer's pane", 0, 0.0002},
        {"pty 960 B/s", 960, 0, false, terminal_kind::normal, 0, 0, 9.0},
        {"pty 11.5 kB/s", 11.5e3, 0, false, terminal_kind::normal, 0, 0, 5.0},
        {"pty 100 kB/s", 100e3, 0},
        {"pty 1 MB/s", 1e6, 0},
        {"ssh 11.5 kB/s", 11.5e3, 0.001, true, terminal_kind::normal, 0, 0, 5.0},
        {"ssh 100 kB/s", 100e3, 0.001, true},
        {"ssh 300 kB/s", 300e3, 0.001, true},
        {"ssh 1 MB/s", 1e6, 0.001, true},
        // Far links: round trips from 30 ms to 2 s.
        {"ssh unlimited, 30 ms round trip", 0, 0.015, true},
        {"ssh unlimited, 0.15 s", 0, 0.075, true},
        {"ssh 10 MB/s, 0.1 s", 10e6, 0.05, true},
        {"pty 100 kB/s, 0.3 s", 100e3, 0.15},
        {"pty unlimited, 0.3 s", 0, 0.15},
        {"pty unlimited, 0.52 s", 0, 0.26},
        {"pty 1 MB/s, 1.2 s", 1e6, 0.6, false, terminal_kind::normal, 0, 0, 5.0},
        {"ssh unlimited, 1.2 s", 0, 0.6, true, terminal_kind::normal, 0, 0, 5.0},
        {"ssh 100 kB/s, 0.3 s", 100e3, 0.15, true},
        {"ssh 100 kB/s, 1.2 s", 100e3, 0.6, true, terminal_kind::normal, 0, 0, 6.0},
        {"pty 1 MB/s, 2 s", 1e6, 1.0, false, terminal_kind::normal, 0, 0, 8.0},
        {"a key before the first answer, far", 0, 0.6, false, terminal_kind::normal, 0, 0, 0.2},
        {"a key before the first answer, far and slow", 100e3, 0.3, true, terminal_kind::normal, 0, 0, 0.1},
        // Odd terminals.
        {"answers 700 ms late", 0, 0, false, terminal_kind::late, 0.7},
        {"answers 700 ms late, slow", 20e3, 0, false, terminal_kind::late, 0.7, 0, 6.0},
        {"answers twice", 0, 0, false, terminal_kind::twice},
        {"answers twice, far", 0, 0.3, true, terminal_kind::twice},
        {"answers twice, slow", 20e3, 0, false, terminal_kind::twice, 0, 0, 5.0},
        {"answers only the first request", 0, 0, false, terminal_kind::first_only},
        {"answers only the first request, slow", 20e3, 0, false, terminal_kind::first_only, 0, 0, 5.0},
        {"never answers", 200e3, 0, false, terminal_kind::never},
        {"never answers, slow", 20e3, 0, false, terminal_kind::never, 0, 0, 5.0},
        {"never answers, a key at once", 1e6, 0, false, terminal_kind::never, 0, 0, 0.1},
        {"one answer stalled 3 s", 20e3, 0, false, terminal_kind::stall, 3.0, 3, 9.0},
        {"one answer stalled 3 s, fast", 0, 0, false, terminal_kind::stall, 3.0, 1, 6.0},
        {"8-bit answers", 0, 0, false, terminal_kind::eight_bit},
        {"8-bit answers, slow", 20e3, 0, false, terminal_kind::eight_bit, 0, 0, 5.0},
        {"answers with a reply of another kind", 0, 0, false, terminal_kind::other_reply},
        {"answers with a reply of another kind, slow", 20e3, 0, false, terminal_kind::other_reply, 0, 0, 5.0},
    };
    // Keys that begin like answers, and a paste, on a paced link, a far one and a fast one.
    link_case paced_link{"a key like an answer's start, paced", 11.5e3, 0, false};
    paced_link.key_at = 5.0;
    for (const char* key : {"\x1b", "\x1b[A", "\x1b[15~", "\x1bx", "\x1b[1;5R"}) {
        for (link_case c : {paced_link, link_case{"a key like an answer's start, far", 100e3, 0.15, true},
                            link_case{"a key like an answer's start, fast", 0, 0.05, true}}) {
            c.key = key;
            cases.push_back(c);
        }
    }
    link_case paste{"a paste", 0, 0.05, true};
    paste.key = std::string(300, 'p');
    cases.push_back(paste);
    // Answers split in two at every byte, the parts a moment or about a round trip apart (on the paced link, whose
    // round trip is the probes' own time, 20 ms).
    link_case split_paced{"an answer split in two, paced", 20e3, 0, false};
    split_paced.key_at = 5.0;
    const link_case split_far{"an answer split in two, far", 0, 0.3, true};
    for (std::size_t at = 1; at < 9; ++at) {
        for (const auto& [base, gaps] :
             {std::pair{split_paced, std::pair{0.005, 0.02}}, std::pair{split_far, std::pair{0.005, 0.6}}}) {
            for (const double gap : {gaps.first, gaps.second}) {
                link_case c = base;
                c.split_at = at;
                c.split_gap = gap;
                cases.push_back(c);
            }
        }
    }
    // Links that change during the run: a rate from one moment on (0: stalled), and another from a later one.
    const auto changing = [](const char* name, double rate, double one_way, std::vector<link_sim::rate_change> changes,
                             double key_at) {
        link_case c{name, rate, one_way, true};
        c.changes = std::move(changes);
        c.key_at = key_at;
        return c;
    };
    for (const link_case& c :
         {changing("a fast link that slows down", 1e6, 0.02, {{2.0, 100e3}}, 15.0),
          changing("a slow link that slows down more", 100e3, 0.05, {{2.0, 20e3}}, 9.0),
          changing("a stall that passes", 20e3, 0.02, {{2.0, 0}, {4.5, 20e3}}, 9.0),
          changing("a link stalled at the start, then fast", 1e6, 0.02, {{0, 0}, {1.5, 1e6}}, 6.0)}) {
        cases.push_back(c);
    }
    // An ending signal while answers are out.
    for (const link_case& base : {link_case{"Ctrl+C at 960 B/s", 960, 0}, link_case{"Ctrl+C at 11.5 kB/s", 11.5e3, 0},
                                  link_case{"Ctrl+C at 100 kB/s and 50 ms", 100e3, 0.025, true},
                                  link_case{"Ctrl+C unlimited and 150 ms", 0, 0.075, true}}) {
        for (const double at : {0.3, 2.0}) {
            link_case signalled = base;
            signalled.signal_at = at;
            cases.push_back(signalled);
        }
    }
    return cases;
}
}  // namespace

TEST(pacing, keeps_every_promise_on_every_link_and_terminal) {
    const char* only = std::getenv("LINK_SIM_CASE");
    int index = 0;
    for (const link_case& c : links()) {
        if (only != nullptr && std::atoi(only) != index++) { continue; }
        const run_result r = link_sim::play(c);
        expect_promises(c, r);
    }
}

// A far link of 100 kB/s and a 0.3 s round trip is kept busy: the first full screen comes within about 0.7 s.
TEST(pacing, keeps_a_far_link_busy) {
    for (const bool ssh : {false, true}) {
        const link_case c{"pty 100 kB/s, 0.3 s", 100e3, 0.15, ssh};
        const run_result r = link_sim::play(c);
        EXPECT_GT(r.first_full_screen, 0) << ssh;
        EXPECT_LE(r.first_full_screen, 0.8) << ssh;
    }
}

// The replies a terminal sends, told from the keys that begin like them: no key produces CSI ?, CSI >, the 8-bit CSI
// or a report below the first row; a modified F3 (CSI 1 ; m R) and Insert (CSI 2 ~) are keys.
TEST(replies, are_told_from_keys_that_begin_like_them) {
    using nt_console::replies::reading;
    struct sample {
        std::string bytes;
        reading what;
        std::size_t length;
    };
    for (const sample& c : {
             sample{"\x1b[8;1R", reading::answer, 6},
             sample{"\x9b"
                    "12;3R",
                    reading::answer, 6},
             sample{"\x1b[?62;22c", reading::answer, 9},
             sample{"\x1b[>0;10;1c", reading::answer, 10},
             sample{"\x1b[1;5R", reading::key, 6},
             sample{"\x1b[1;17R", reading::answer, 7},
             sample{"\x1b[2~", reading::key, 4},
             sample{"\x1b[15;5~", reading::key, 7},
             sample{"\x1b[A", reading::key, 3},
             sample{"\x1bx", reading::key, 2},
             sample{"\x1b\x1b[8;1R", reading::key, 1},
             sample{"q", reading::key, 1},
             sample{"\xc4\x9b", reading::key, 2},  // a letter whose UTF-8 holds 0x9B
             sample{"\x1b", reading::more, 0},
             sample{"\x1b[", reading::more, 0},
             sample{"\x1b[8;1", reading::more, 0},
             sample{"\x1b[?6", reading::sure, 0},
             sample{"\x9b", reading::sure, 0},
             sample{"\xe2\x96", reading::more, 0},
         }) {
        const auto k = nt_console::replies::classify(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(k.what, c.what) << shown(c.bytes);
        EXPECT_EQ(k.length, c.length) << shown(c.bytes);
    }
}
