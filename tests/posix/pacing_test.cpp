// The pacing decisions on simulated links and terminals, in virtual time: one table of links (rates, one-way
// delays, ssh's queue), terminals (late, doubled, mute, stalled, other forms, answers split in two) and keys, each
// run against what a user of a far or odd link expects.
#include "link_promises.hpp"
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
    const char* only = std::getenv("ORVEXSS_CASE");  // a part of one case's name, to play that case alone
    for (const link_case& c : links()) {
        if (only != nullptr && c.name.find(only) == std::string::npos) { continue; }
        const run_result r = link_sim::play(c, link_promises::run_limit(c), link_promises::shell_time(c));
        EXPECT_EQ(link_promises::broken(c, r), "") << link_sim::as_row(c);
    }
}

// Schedules drawn at random: rates from 1 kB/s to unlimited that change by up to 100 times, delays, buffers up to
// 4 MB, answers cut, doubled, late, lost or in the 8-bit form, wide terminals, keys, Ctrl+C, Ctrl+Z and continue.
// A failing seed prints its schedule as a row for the table above. ORVEXSS_SCHEDULES sets how many (2000), and
// ORVEXSS_SCHEDULE_SEED the first seed.
TEST(pacing, keeps_every_promise_on_random_schedules) {
    const char* count_text = std::getenv("ORVEXSS_SCHEDULES");
    const char* first_text = std::getenv("ORVEXSS_SCHEDULE_SEED");
    const std::uint64_t count = count_text != nullptr ? std::strtoull(count_text, nullptr, 10) : 2000;
    const std::uint64_t first = first_text != nullptr ? std::strtoull(first_text, nullptr, 10) : 1;
    const bool verbose = std::getenv("ORVEXSS_SCHEDULES_ALL") != nullptr;
    int failed = 0;
    for (std::uint64_t seed = first; seed < first + count; ++seed) {
        const link_case c = link_sim::random_case(seed);
        const run_result r = link_sim::play(c, link_promises::run_limit(c), link_promises::shell_time(c));
        const std::string broken = link_promises::broken(c, r);
        if (broken.empty()) { continue; }
        if (++failed <= 10 || verbose) { ADD_FAILURE() << broken << link_sim::as_row(c); }
    }
    EXPECT_EQ(failed, 0) << "schedules that broke a promise, of " << count;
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
        EXPECT_EQ(k.what, c.what) << link_promises::shown(c.bytes);
        EXPECT_EQ(k.length, c.length) << link_promises::shown(c.bytes);
    }
}
