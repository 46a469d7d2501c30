// The real program on a slow pty of our own, started from a shell as a user starts it: a terminal that answers the
// saver's position reports paces the refreshes and takes the key with the answers; one that never answers leaves the
// key waiting. Ctrl+C takes the answers in flight first; a link that slows, or one answer held, still ends on the key.
#include "pty.hpp"
#include "slow_terminal.hpp"

#include <chrono>
#include <gtest/gtest.h>
#include <iostream>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using namespace e2e::slow;
namespace pty = e2e::pty;

namespace {
const std::string binary = ORVEXSS_BINARY;

// Ctrl+C at each moment after the first request: the run ends by the interrupt, without the banner, and the answers
// in flight are taken first, so that the shell gets none of them.
void ctrl_c_leaves_no_answer(double rate, std::chrono::milliseconds one_way,
                             const std::vector<std::chrono::milliseconds>& moments) {
    for (const auto at : moments) {
        SCOPED_TRACE("Ctrl+C " + std::to_string(at.count()) + " ms after the first request");
        // The shell keeps running after the interrupt (a trap, not an ignored signal, which the saver would keep).
        pty::session s = pty::start({"/bin/sh", "-c", "trap true INT; " + binary + then_the_shell_reads_until_told});
        slow_terminal t{s, rate, manner::plain, one_way};
        const auto asked_by = clock_type::now() + 5s;  // an emulated program starts slowly
        while (t.requests == 0 && clock_type::now() < asked_by) {
            t.run_for(5ms);
        }
        ASSERT_GE(t.requests, 1) << "the terminal was asked";
        t.run_for(at);
        t.type("\x03");
        const shell_report r = what_the_shell_got(s, t, 10s);
        ASSERT_TRUE(r.came) << "the shell's report; the terminal's last bytes: " << last_bytes(s);
        EXPECT_TRUE(said(s, "[status 130]")) << "ended by the interrupt; the terminal's last bytes: " << last_bytes(s);
        EXPECT_EQ(r.shown, "") << "no answer may reach the shell";
        pty::end(s);
    }
}
}  // namespace

// A terminal that drains 20 kB a second and answers: the refreshes go at the rate the probes show, a probe out now
// and then; the key stays waiting unless it came while a probe was out, when it is read with the answer, and no
// answer is left for the shell. Behind ssh's packets too.
TEST(saver_on_a_slow_pty, an_answering_terminal_paces_the_run_and_leaves_nothing_for_the_shell) {
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        pty::session s = pty::start({"/bin/sh", "-c", binary + after_the_saver});
        slow_terminal t{s, 20e3};
        t.in_packets = round % 2 == 1;
        t.run_for(std::chrono::milliseconds(1200 + 150 * round));  // the key at a different moment each round
        EXPECT_GE(t.requests, 3) << "the round trip, the first probe, and the pacing's own probes";
        const std::size_t bytes_before = s.output.size();
        (void)type_key_and_run(s, t, 50ms, 10s);
        ASSERT_TRUE(said(s, "[status 0]")) << "the run ended; the terminal's last bytes: " << last_bytes(s);
        EXPECT_LT(s.output.find("[status ") - bytes_before, 8000U)
            << "after the key, the closing and one refresh at most";
        EXPECT_EQ(pty::whole_elements(s.output), "");
        pty::grid g = pty::make_grid(80, 25, false);
        pty::feed(g, s.output.substr(0, s.output.find("[status ")));
        EXPECT_EQ(pty::row_text(g, 21).substr(0, 47), pty::banner_lines[2]);
        t.run_for(300ms);  // an answer left behind would come now, echoed by the shell's mode or waiting in it
        const std::string after = s.output.substr(s.output.find("[status "));
        EXPECT_FALSE(holds_a_report(after)) << "an answer reached the shell's terminal: " << last_bytes(s);
        EXPECT_LE(waiting_input(s), 1U) << "the key at most is left on the terminal, no answer";
        pty::end(s);
    }
}

// Behind a link faster than pacing is for, yet slower than the frames, where ssh would queue all the pty holds:
// the run goes free and the key stays, and the refreshes take no more than the probes showed the link takes.
TEST(saver_on_a_slow_pty, a_link_slower_than_the_frames_queues_no_more_than_a_few_refreshes) {
    pty::session s = pty::start({"/bin/sh", "-c", binary + after_the_saver});
    slow_terminal t{s, 300e3};
    t.in_packets = true;
    t.run_for(1500ms);
    const std::size_t queued = t.on_the_link();
    (void)type_key_and_run(s, t, 20ms, 20s);
    ASSERT_TRUE(said(s, "[status 0]"));
    EXPECT_LT(queued, 60'000U) << "on the link at the key";
    // A terminal that keeps up runs free and is asked seldom: the key is left for the shell, unless it came while a
    // request was out (more often on a slow, emulated machine), and no answer ever is.
    const std::string after = s.output.substr(s.output.find("[status "));
    EXPECT_FALSE(holds_a_report(after)) << "an answer reached the shell's terminal: " << last_bytes(s);
    EXPECT_LE(waiting_input(s), 1U) << "the key at most is left on the terminal, no answer";
    pty::end(s);
}

// A terminal that never answers: after the first request the run goes on without them, the key ends it within the
// bounded wait and stays waiting for the shell.
TEST(saver_on_a_slow_pty, a_terminal_that_never_answers_still_ends_the_run_and_keeps_the_key) {
    pty::session s = pty::start({"/bin/sh", "-c", binary + after_the_saver});
    slow_terminal t{s, 200e3, manner::never};
    t.run_for(1500ms);
    EXPECT_GE(t.requests, 1);
    // An eighth of what the terminal could take at least: the first request's wait, then frames from 1 kB in all,
    // doubling each eighth of a second, refreshed 20 times a second, until the terminal takes no more. About a third
    // natively; under emulation the start costs part of the 1.5 s. Frames that stopped would be a few hundred bytes.
    std::cout << "  " << s.output.size() << " bytes in 1.5 s, of " << static_cast<long>(t.could_take)
              << " the terminal could take\n";
    EXPECT_GT(static_cast<double>(s.output.size()), t.could_take / 8) << "frames went on without answers";
    const auto taken = type_key_and_run(s, t, 20ms, 10s);
    ASSERT_TRUE(said(s, "[status 0]"));
    EXPECT_LT(taken, 2s);
    EXPECT_EQ(waiting_input(s), 1U) << "the key is left for the shell";
    pty::end(s);
}

// A key typed before the terminal has answered at all, on a terminal that never does: the end waits no longer
// than the bounded wait (2 s after the first request: a terminal may be that far away), and the key stays.
TEST(saver_on_a_slow_pty, a_key_before_any_answer_stays_and_costs_at_most_the_bounded_wait) {
    pty::session s = pty::start({"/bin/sh", "-c", binary + after_the_saver});
    slow_terminal t{s, 1e6, manner::never};
    while (t.requests == 0 && s.output.size() < 100'000) {
        t.run_for(5ms);
    }
    const auto taken = type_key_and_run(s, t, 10ms, 10s);
    ASSERT_TRUE(said(s, "[status 0]"));
    EXPECT_LT(taken, 2500ms);
    EXPECT_EQ(waiting_input(s), 1U);
    pty::end(s);
}

// Ctrl+C while the terminal's answers are still on their way, on a slow link a little way off: the run ends by the
// interrupt, without the banner, and the answers are taken first, so the shell gets none of them.
TEST(saver_on_a_slow_pty, ctrl_c_takes_the_answers_in_flight_before_it_ends_the_run) {
    ctrl_c_leaves_no_answer(11.5e3, 25ms, {0ms, 40ms, 400ms});
}

// Ctrl+C on a link fast enough to be paced in big slices, a little way off, at moments all through the run: the
// answers in flight are taken first there too.
TEST(saver_on_a_slow_pty, ctrl_c_on_a_fast_link_a_little_way_off_leaves_no_answer_for_the_shell) {
    ctrl_c_leaves_no_answer(100e3, 50ms, {0ms, 40ms, 400ms, 1400ms, 2800ms});
}

// A link that slows 2.5 s into the run to a tenth or less of its rate, as a mobile link does that loses its signal,
// the key at about 5 s: the banner comes within the promise at the new rate, and the shell gets the key at most,
// never a cursor report still on the link when the saver left.
TEST(saver_on_a_slow_pty, a_link_that_slows_after_the_start_ends_in_the_new_rate_s_time_and_leaves_only_the_key) {
    struct slowdown {
        const char* name;
        double before;  // bytes a second; 0: unlimited
        double after;
    };
    for (const slowdown& c : {slowdown{"unlimited, then 10 kB/s", 0, 10e3}, slowdown{"1 MB/s, then 20 kB/s", 1e6, 20e3},
                              slowdown{"11.5 kB/s, then 1.2 kB/s", 11.5e3, 1.2e3}}) {
        SCOPED_TRACE(c.name);
        pty::session s = pty::start({"/bin/sh", "-c", binary + then_the_shell_reads_until_told});
        slow_terminal t{s, c.before};
        t.run_for(2500ms);
        t.rate = c.after;
        t.run_for(2500ms);
        ASSERT_FALSE(said(s, "[status ")) << "the run ended by itself; the terminal's last bytes: " << last_bytes(s);
        const auto key = clock_type::now();
        (void)type_key_and_run(s, t, 20ms, 30s);
        ASSERT_TRUE(said(s, "[status 0]")) << "the run ended on the key; the terminal's last bytes: " << last_bytes(s);
        ASSERT_NE(t.banner_at, clock_type::time_point{}) << "the banner was drawn";
        const std::chrono::duration<double> banner = t.banner_at - key;
        std::cout << "  " << c.name << ": key to banner " << banner.count() << " s\n";
        // Under the emulator the program runs several times slower, and a link that slows from unlimited can still
        // hold a full pty at the key: there the bound is a full pty's time at the new rate.
        const bool emulated = binary.find("/emulated/") != std::string::npos;
        const double most = key_to_banner_bound(c.after, 0ms).count() + (emulated ? 20480 / c.after : 0.0);
        EXPECT_LE(banner.count(), most) << "key to banner, at the new rate";
        const shell_report r = what_the_shell_got(s, t, 10s);
        ASSERT_TRUE(r.came) << "the shell's report; the terminal's last bytes: " << last_bytes(s);
        EXPECT_TRUE(r.got.empty() || r.got == "q") << "the shell got \"" << r.shown << "\": the key at most";
        pty::end(s);
    }
}

// A slow link whose answer to one probe is held a moment, as a busy terminal holds it: the probe reads the link as
// slower than it is, and the frames still go on at that rate, probes and all, until the key ends the run.
TEST(saver_on_a_slow_pty, a_probe_answered_late_on_a_slow_link_slows_the_frames_but_never_stops_them) {
    pty::session s = pty::start({"/bin/sh", "-c", binary + then_the_shell_reads_until_told});
    // Row 10: the third of the pacing's requests, its first probe of a paced link's rate.
    slow_terminal t{s, 2.4e3, manner::stalled_row, 0ms, 300ms, 10};
    t.run_for(2500ms);
    ASSERT_EQ(t.how, manner::plain) << "the held answer went";
    const std::size_t before = s.output.size();
    t.run_for(3000ms);
    EXPECT_GT(s.output.size(), before + 1000) << "frames in the 3 s after the held answer";
    (void)type_key_and_run(s, t, 20ms, 20s);
    EXPECT_TRUE(said(s, "[status 0]")) << "the run ended on the key; the terminal's last bytes: " << last_bytes(s);
    pty::end(s);
}
