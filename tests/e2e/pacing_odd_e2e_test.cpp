// Far links and odd terminals, on a pty of our own, the saver started from a shell: whatever the terminal answers,
// however late or often, in the 8-bit form or in parts, the run ends only on the key and no answer is left for the
// shell.
#include "pty.hpp"
#include "slow_terminal.hpp"

#include <chrono>
#include <gtest/gtest.h>
#include <ostream>
#include <string>

using namespace std::chrono_literals;
using namespace e2e::slow;
namespace pty = e2e::pty;

namespace {
const std::string binary = ORVEXSS_BINARY;

// The worst links and terminals a user meets, at a rate the frames need not wait for. Whatever comes back, the run
// goes on until the key (answers come within the first second; three seconds in, it still runs), ends on it with
// status 0 and the banner, and leaves the shell no byte of any answer: what the shell reads for a few round trips
// after the saver is the key at most.
struct far_or_odd {
    const char* name;
    double rate;
    std::chrono::milliseconds one_way;
    manner how;
    std::chrono::milliseconds lag{0};  // twice: the second answer this much after the first
};

void PrintTo(const far_or_odd& c, std::ostream* out) { *out << c.name; }

class saver_on_a_far_or_odd_terminal : public testing::TestWithParam<far_or_odd> {};
}  // namespace

TEST_P(saver_on_a_far_or_odd_terminal, runs_until_the_key_and_leaves_no_answer_for_the_shell) {
    const far_or_odd& c = GetParam();
    pty::session s = pty::start({"/bin/sh", "-c", binary + then_the_shell_reads});
    slow_terminal t{s, c.rate, c.how, c.one_way, c.lag};
    t.run_for(3000ms);
    EXPECT_GE(t.requests, 1) << "the terminal was asked";
    EXPECT_FALSE(said(s, "[status ")) << "the run ended by itself, before the key; the terminal's last bytes: "
                                      << last_bytes(s);
    (void)type_key_and_run(s, t, 20ms, 8s);
    ASSERT_TRUE(said(s, "[status 0]")) << "the run ended on the key; the terminal's last bytes: " << last_bytes(s);
    pty::grid g = pty::make_grid(80, 25, false);
    pty::feed(g, s.output.substr(0, s.output.find("[status ")));
    for (int row = 0; row < 4; ++row) {
        EXPECT_EQ(pty::row_text(g, 19 + row).substr(0, 47), pty::banner_lines[static_cast<std::size_t>(row)])
            << "banner row " << row;
    }
    const auto reported = [&] {
        const std::size_t at = s.output.find("[shell got ");
        return at != std::string::npos && s.output.find(']', at) != std::string::npos;
    };
    const auto report_by = std::chrono::steady_clock::now() + 4s + 2 * c.one_way;
    while (!reported() && std::chrono::steady_clock::now() < report_by) {
        t.run_for(50ms);
    }
    ASSERT_TRUE(reported()) << "the shell's report; the terminal's last bytes: " << last_bytes(s);
    const std::size_t from = s.output.find("[shell got ") + 11;
    const std::string hex = s.output.substr(from, s.output.find(']', from) - from);
    std::string got;
    std::string shown;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        const auto byte = static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16));
        got += static_cast<char>(byte);
        shown += byte >= 0x20 && byte < 0x7F ? std::string(1, static_cast<char>(byte)) : "\\x" + hex.substr(i, 2);
    }
    EXPECT_TRUE(got.empty() || got == "q") << "the shell got \"" << shown << "\": no answer may reach it";
    pty::end(s);
}

INSTANTIATE_TEST_SUITE_P(worst_cases, saver_on_a_far_or_odd_terminal,
                         testing::Values(far_or_odd{"round_trip_0_6_s", 1e6, 300ms, manner::plain},
                                         far_or_odd{"answers_twice", 1e6, 0ms, manner::twice, 50ms},
                                         far_or_odd{"answers_in_8_bit_form", 1e6, 0ms, manner::eight_bit}),
                         [](const testing::TestParamInfo<far_or_odd>& info) { return std::string(info.param.name); });

namespace {
// A terminal (or the link before it) that writes each answer in two parts 30 ms apart, the link unlimited and near,
// the terminal narrow or drawing the ambiguous-width glyphs wide: the parts are one answer. The run goes on until
// the key, and the shell gets the key at most, never an answer's part.
struct split_answers {
    const char* name;
    bool wide;
    int at;  // the second part from this byte on
};

void PrintTo(const split_answers& c, std::ostream* out) { *out << c.name; }

class saver_on_a_terminal_that_splits_its_answers : public testing::TestWithParam<split_answers> {};
}  // namespace

TEST_P(saver_on_a_terminal_that_splits_its_answers, runs_until_the_key_and_leaves_no_part_for_the_shell) {
    const split_answers& c = GetParam();
    pty::session s = pty::start({"/bin/sh", "-c", binary + then_the_shell_reads_until_told});
    slow_terminal t{s, 0, manner::split, 0ms, 30ms, c.at};
    t.wide = c.wide;
    t.run_for(3000ms);
    EXPECT_GE(t.requests, 1) << "the terminal was asked";
    ASSERT_FALSE(said(s, "[status ")) << "the run ended by itself, before the key; the terminal's last bytes: "
                                      << last_bytes(s);
    (void)type_key_and_run(s, t, 20ms, 8s);
    ASSERT_TRUE(said(s, "[status 0]")) << "the run ended on the key; the terminal's last bytes: " << last_bytes(s);
    const shell_report r = what_the_shell_got(s, t, 5s);
    ASSERT_TRUE(r.came) << "the shell's report; the terminal's last bytes: " << last_bytes(s);
    EXPECT_TRUE(r.got.empty() || r.got == "q") << "the shell got \"" << r.shown << "\": the key at most";
    pty::end(s);
}

INSTANTIATE_TEST_SUITE_P(
    unlimited_and_near, saver_on_a_terminal_that_splits_its_answers,
    testing::Values(split_answers{"narrow_after_esc", false, 1}, split_answers{"narrow_after_the_row", false, 4},
                    split_answers{"wide_after_esc", true, 1}, split_answers{"wide_after_the_row", true, 4}),
    [](const testing::TestParamInfo<split_answers>& info) { return std::string(info.param.name); });
