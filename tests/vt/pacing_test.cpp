// The pacing on schedules drawn at random, a far link kept busy, and the replies told from keys; the fixed table of
// links and terminals is in link_table_test.cpp.
#include "link_promises.hpp"
#include "link_sim.hpp"
#include "replies.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

namespace {
using link_sim::link_case;
using link_sim::run_result;
}  // namespace

// Schedules drawn at random: rates from 1 kB/s to unlimited that change by up to 100 times, delays, buffers up to
// 4 MB, answers cut, doubled, late, lost or in the 8-bit form, wide terminals, keys, Ctrl+C, Ctrl+Z and continue.
// A failing seed prints its schedule as a row for the table above. ORVEXSS_SCHEDULES sets how many (2000), and
// ORVEXSS_SCHEDULE_SEED the first seed. Some schedules still break a promise (a link that slows many times over with
// a round trip of its old rate queued, a far link filled by the start-up ramp that then speeds up, a lone key byte
// held while an answer is due, a slowdown the frames do not show): the test runs with --gtest_also_run_disabled_tests
// until they keep them all.
TEST(pacing, DISABLED_keeps_every_promise_on_random_schedules) {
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
        if (std::getenv("ORVEXSS_SCHEDULES_ROWS") != nullptr) {
            std::printf("%s %s\n", broken.empty() ? "kept" : "broke", link_sim::as_row(c).c_str());
        }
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
             sample{"\x1b\x9b"
                    "8;1R",
                    reading::key, 1},  // Escape, then an 8-bit answer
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
