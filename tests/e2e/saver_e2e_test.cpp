// The real orvexss in a real terminal: a private tmux server, read back with capture-pane.
#include "terminal.hpp"

#include <gtest/gtest.h>
#include <iostream>
#include <string>

using namespace std::chrono_literals;

namespace {
const std::string binary = ORVEXSS_BINARY;

// The pane runs the saver between two readings of the terminal mode, then reads the waiting key, then stays quiet
// until the test is done with the screen. A key the saver left waits in the terminal already, so the shell finds it
// at once; where it finds none within a second, it says so and waits for another.
std::string saver_command(const e2e::tmux& t) {
    const std::string d = t.path("");
    return "stty -g > " + d + "before; " + binary + "; echo $? > " + d + "rc; stty -g > " + d +
           "after; if ! read -r -n 1 -t 1 k; then : > " + d + "none; read -r -n 1 -t 10 k; fi; echo \"[$k]\" > " + d +
           "key; while [ ! -e " + d + "done ]; do sleep 0.05; done; clear";
}

std::string trimmed(std::string s) {
    while (!s.empty() && s.back() == '\n') {
        s.pop_back();
    }
    return s;
}

// The saver's frames fill the screen: the typed command line is gone and many cells show characters.
bool frames_showing(const e2e::screen& s, int columns, int rows) {
    if (static_cast<int>(s.rows.size()) != rows || s.printed() < 200) { return false; }
    for (int y = 0; y < rows; ++y) {
        if (static_cast<int>(s.rows[static_cast<std::size_t>(y)].size()) != columns ||
            s.text(y).find("stty -g") != std::string::npos) {
            return false;
        }
    }
    return true;
}

std::string banner_row(const e2e::screen& s, int y) { return s.text(y).substr(0, 47); }

// Frames show, never at column 79 of row 24 nor outside the 80 by 25 screen; a key closes with the banner from row
// 24, as the buffer's size implies; the key stays for the shell; the terminal mode is as before.
void run_to_banner(int columns, int rows, int first_banner_row, int cursor_row) {
    e2e::tmux t(columns, rows);
    t.type_line(saver_command(t));
    ASSERT_TRUE(e2e::wait_until([&] { return frames_showing(t.capture(), columns, rows); }, 10s))
        << "no frames appeared";
    for (int sample = 0; sample < 5; ++sample) {
        const e2e::screen s = t.capture();
        ASSERT_TRUE(frames_showing(s, columns, rows));
        EXPECT_EQ(s.rows.at(24).at(79).glyph, " ") << "a frame landed in the bottom-right cell";
        for (int y = 0; y < rows; ++y) {
            for (int x = 0; x < columns; ++x) {
                if (x >= 80 || y >= 25) {
                    ASSERT_EQ(s.rows.at(static_cast<std::size_t>(y)).at(static_cast<std::size_t>(x)).glyph, " ")
                        << x << "," << y;
                }
            }
        }
    }
    EXPECT_EQ(t.format("#{cursor_flag}"), "0");
    t.keys({"q"});
    ASSERT_TRUE(t.wait_for_file("rc", 10s));
    // The key stays for the shell, unless it came while the saver was asking the terminal about its link (seldom
    // on a terminal near by, more often under emulation): then the saver read it with the answer, the shell finds
    // none, and gets a second one. The shell tells which, so a slow machine does not read as either.
    ASSERT_TRUE(e2e::wait_until([&] { return t.wait_for_file("key", 0ms) || t.wait_for_file("none", 0ms); }, 10s));
    if (t.wait_for_file("none", 0ms)) {
        std::cout << "  the key came while a request was out: read with its answer\n";
        t.keys({"q"});
    }
    ASSERT_TRUE(t.wait_for_file("key", 10s));
    EXPECT_EQ(trimmed(t.read("rc")), "0");
    EXPECT_EQ(trimmed(t.read("key")), "[q]");
    EXPECT_EQ(t.read("before"), t.read("after"));
    const e2e::screen s = t.capture();
    EXPECT_EQ(banner_row(s, first_banner_row), std::string(47, '*'));
    EXPECT_EQ(banner_row(s, first_banner_row + 1).substr(0, 5), "*   W");
    EXPECT_EQ(banner_row(s, first_banner_row + 2), "*           Orvex screen saver                *");
    EXPECT_EQ(banner_row(s, first_banner_row + 3), std::string(47, '*'));
    for (int y = 0; y < rows; ++y) {
        if (y < first_banner_row || y > first_banner_row + 3) {
            EXPECT_EQ(s.text(y), std::string(static_cast<std::size_t>(columns), ' ')) << "row " << y;
        }
    }
    for (int x = 0; x < 47; ++x) {
        const e2e::cell& c = s.rows.at(static_cast<std::size_t>(first_banner_row)).at(static_cast<std::size_t>(x));
        EXPECT_NE(c.fg, 30) << "a banner character in black";
        EXPECT_TRUE(c.bg == 40 || c.bg == -1) << c.bg;
    }
    EXPECT_EQ(t.format("#{cursor_x},#{cursor_y},#{cursor_flag}"), "0," + std::to_string(cursor_row) + ",0");
    (void)e2e::run({"touch", t.path("done")});
}
}  // namespace

TEST(saver_in_tmux, runs_to_the_banner_on_80_by_25) { run_to_banner(80, 25, 19, 24); }

TEST(saver_in_tmux, runs_to_the_banner_on_a_larger_terminal) { run_to_banner(100, 30, 24, 29); }

TEST(saver_in_tmux, ctrl_c_ends_at_once_and_restores_the_mode) {
    e2e::tmux t(80, 25);
    const std::string d = t.path("");
    // A trap (not an ignore) lets the shell go on with the line after the interrupt; the saver gets the default.
    t.type_line("trap 'true' INT; stty -g > " + d + "before; " + binary + "; echo $? > " + d + "rc; stty -g > " + d +
                "after");
    ASSERT_TRUE(e2e::wait_until([&] { return frames_showing(t.capture(), 80, 25); }, 10s));
    t.keys({"C-c"});
    ASSERT_TRUE(t.wait_for_file("after", 10s));
    ASSERT_TRUE(e2e::wait_until([&] { return !t.read("after").empty(); }, 5s));
    EXPECT_EQ(trimmed(t.read("rc")), "130");
    EXPECT_EQ(t.read("before"), t.read("after"));
    EXPECT_EQ(t.capture().text(22).find("Orvex"), std::string::npos);
}

TEST(saver_in_tmux, standard_output_to_a_file_reports_and_writes_nothing) {
    e2e::tmux t(80, 25);
    const std::string d = t.path("");
    t.type_line("stty -g > " + d + "before; " + binary + " > " + d + "out 2> " + d + "err; echo $? > " + d +
                "rc; stty -g > " + d + "after");
    ASSERT_TRUE(t.wait_for_file("after", 10s));
    ASSERT_TRUE(e2e::wait_until([&] { return !t.read("after").empty(); }, 5s));
    EXPECT_EQ(trimmed(t.read("rc")), "1");
    EXPECT_EQ(t.read("out"), "");
    EXPECT_EQ(t.read("err"), "\r\nraised NT_CONSOLE.BUFFER_INFO_ERROR : nt_console:176\r\n");
    EXPECT_EQ(t.read("before"), t.read("after"));
}
