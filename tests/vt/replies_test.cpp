// What arrives on the keyboard, split by the pacing: an answer longer than the bytes it holds is dropped whole, its
// rest too however it comes, while a key's start that long still goes on as keys.
#include "pacing.hpp"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace pacing = nt_console::pacing;

TEST(take_input, drops_an_answer_longer_than_it_holds_whole) {
    const auto many = [](const std::string& piece, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) {
            out += piece;
        }
        return out;
    };
    struct sample {
        const char* name;
        std::vector<std::string> parts;  // read one after another
        std::string keys;
        int answers;
    };
    for (const sample& c : {
             sample{"marked, in one piece", {"\x1b[?" + many("1;", 50) + "c" + "q"}, "q", 1},
             sample{"8-bit, its rest read later", {"\x9b" + many("9", 70), many("9", 30) + "R", "x"}, "x", 1},
             sample{"broken off by a control", {"\x1b[>" + many("1", 80), "\x03"}, "\x03", 1},
             sample{"then an answer of ours and a key", {"\x1b[?" + many("2", 64) + "c\x1b[8;1Rz"}, "z", 2},
             sample{"a key's start as long goes on as keys",
                    {"\x1b[" + many("1", 70) + "~"},
                    "\x1b[" + many("1", 70) + "~",
                    0},
         }) {
        pacing::state s;
        pacing::reset(s, 80, 25);
        std::string keys;
        int answers = 0;
        double now = 1.0;
        for (const std::string& part : c.parts) {
            const pacing::input_split split = pacing::take_input(s, part, now);
            keys += split.keys;
            answers += split.answers;
            now += 0.01;
        }
        EXPECT_EQ(keys, c.keys) << c.name;
        EXPECT_EQ(answers, c.answers) << c.name;
        EXPECT_FALSE(pacing::holding(s)) << c.name;
    }
}

TEST(take_input, holds_while_the_rest_of_a_long_answer_is_coming) {
    pacing::state s;
    pacing::reset(s, 80, 25);
    EXPECT_EQ(pacing::take_input(s, "\x1b[?" + std::string(100, '6'), 1.0).keys, "");
    EXPECT_TRUE(pacing::holding(s));  // the end waits for its rest, which is the shell's no more than the start
    EXPECT_TRUE(pacing::unsettled(s, 1.0));
    EXPECT_EQ(pacing::take_input(s, "6c", 1.1).keys, "");
    EXPECT_FALSE(pacing::holding(s));
    EXPECT_EQ(pacing::take_input(s, "\x1b[?" + std::string(100, '6'), 1.2).answers, 1);
    pacing::settled(s);  // the wait is over: what still comes is the next reader's
    EXPECT_FALSE(pacing::holding(s));
    EXPECT_EQ(pacing::take_input(s, "6c", 1.3).keys, "6c");
}
