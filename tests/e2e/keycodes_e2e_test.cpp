// The keycodes example in a real terminal: keys sent by tmux arrive as the console's codes.
#include "terminal.hpp"

#include <array>
#include <gtest/gtest.h>
#include <string>

using namespace std::chrono_literals;

namespace {
const std::string binary = KEYCODES_BINARY;

std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) {
        s.pop_back();
    }
    return s;
}
}  // namespace

TEST(keycodes_in_tmux, prints_the_codes_of_the_keys_sent_and_ends_on_q) {
    e2e::tmux t(80, 25);
    const std::string d = t.path("");
    t.type_line("stty -g > " + d + "before; " + binary + "; echo $? > " + d + "rc; stty -g > " + d +
                "after; read -r -n 1 -t 10 k; echo \"[$k]\" > " + d + "key; while [ ! -e " + d +
                "done ]; do sleep 0.05; done; clear");
    // The screen is cleared when the program first waits for a key, with the keyboard already in its mode.
    ASSERT_TRUE(e2e::wait_until([&] { return trimmed(t.capture().text(0)).empty(); }, 10s)) << "keycodes did not start";
    EXPECT_EQ(t.format("#{window_bell_flag}"), "1");
    t.keys({"F1", "Up", "M-q", "BTab", "C-Left", "F12", "a", "q", "z"});
    ASSERT_TRUE(t.wait_for_file("key", 10s));
    EXPECT_EQ(trimmed(t.read("rc")), "0");
    EXPECT_EQ(t.read("before"), t.read("after"));
    EXPECT_EQ(trimmed(t.read("key")), "[z]") << "the key after q was taken";
    const e2e::screen s = t.capture();
    const auto expected =
        std::to_array({"0", "59", "0", "72", "0", "16", "0", "15", "0", "115", "0", "134", "97", "113"});
    for (std::size_t y = 0; y < std::size(expected); ++y) {
        EXPECT_EQ(trimmed(s.text(static_cast<int>(y))), expected[y]) << "row " << y;
    }
    (void)e2e::run({"touch", t.path("done")});
}

TEST(keycodes_in_tmux, an_error_gets_the_saver_report) {
    e2e::tmux t(80, 25);
    const std::string d = t.path("");
    t.type_line(binary + " > " + d + "out 2> " + d + "err; echo $? > " + d + "rc");
    ASSERT_TRUE(t.wait_for_file("rc", 10s));
    ASSERT_TRUE(e2e::wait_until([&] { return !t.read("rc").empty(); }, 5s));
    EXPECT_EQ(trimmed(t.read("rc")), "1");
    EXPECT_EQ(t.read("out"), "");
    EXPECT_EQ(t.read("err"), "\r\nraised NT_CONSOLE.BUFFER_INFO_ERROR : nt_console:176\r\n");
}

TEST(keycodes_without_a_terminal, the_beep_fails_with_beep_error) {
    // A new session has no controlling terminal, and standard input is /dev/null: nothing to ring.
    int status = 0;
    const std::string out = e2e::run({NEW_SESSION_BINARY, "sh", "-c", binary + " 2>&1"}, &status);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(out, "\r\nraised NT_CONSOLE.BEEP_ERROR : nt_console:309\r\n");
}
