// The real orvexss.exe, run by Wine in a private tmux server and read back with capture-pane: the checks of the
// POSIX end-to-end tests. Where Wine's console differs from the Windows console, the test says so and checks what
// Windows documents as far as Wine allows.
#include "terminal.hpp"

#include <gtest/gtest.h>
#include <set>
#include <string>

using namespace std::chrono_literals;

namespace {
const std::string wine_run = ORVEXSS_WINE_RUN;  // wine in the build's own prefix, made on first use
const std::string exe = ORVEXSS_EXE;

std::string trimmed(std::string s) {
    while (!s.empty() && s.back() == '\n') {
        s.pop_back();
    }
    return s;
}

// The frames cover the screen: the typed command line is gone and many cells show characters. Cell by cell the pane
// is no picture of the buffer under Wine (see below), so only the rows are counted.
bool frames_showing(const e2e::screen& s, int rows) {
    if (static_cast<int>(s.rows.size()) != rows || s.printed() < 200) { return false; }
    for (int y = 0; y < rows; ++y) {
        if (s.text(y).find("stty -g") != std::string::npos) { return false; }
    }
    return true;
}

// The different background colours the pane shows: the frames draw 15.
std::size_t backgrounds(const e2e::screen& s) {
    std::set<int> seen;
    for (const auto& row : s.rows) {
        for (const e2e::cell& c : row) {
            seen.insert(c.bg);
        }
    }
    return seen.size();
}

std::string banner_row(const e2e::screen& s, int y) { return s.text(y).substr(0, 47); }
}  // namespace

// Wine sends the bytes that Windows shows as glyphs 1-6, 11, 12, 14-31 and 127 raw to the terminal, where VT and FF
// move the cursor down (scrolling on the last row) and ESC starts sequences of the terminal's own; bytes 0x80 and up
// appear as Latin-1, not code page 437. So while frames run the pane only shows that they do: where each lands, and
// that the bottom-right cell stays empty, are the model tests' business. The closing screen is drawn afresh after
// the clear and holds plain text only, so it is checked cell by cell.
TEST(saver_under_wine, runs_to_the_banner_on_80_by_25) {
    e2e::tmux t(80, 25);
    const std::string d = t.path("");
    t.type_line("stty -g > " + d + "before; " + wine_run + " " + exe + "; echo $? > " + d + "rc; stty -g > " + d +
                "after; read -r -n 1 -t 1 k; echo \"[$k]\" > " + d + "key; while [ ! -e " + d +
                "done ]; do sleep 0.05; done; clear");
    // The first Wine program of a build may have to make the prefix first.
    ASSERT_TRUE(e2e::wait_until([&] { return frames_showing(t.capture(), 25); }, 60s)) << "no frames appeared";
    for (int sample = 0; sample < 5; ++sample) {
        const e2e::screen s = t.capture();
        ASSERT_TRUE(frames_showing(s, 25));
        EXPECT_GE(backgrounds(s), 10U);
    }
    EXPECT_EQ(t.format("#{cursor_flag}"), "0");
    t.keys({"q"});
    ASSERT_TRUE(t.wait_for_file("key", 20s));
    EXPECT_EQ(trimmed(t.read("rc")), "0");
    // Windows leaves the key that ended the run waiting for the shell, which reads "[q]". Wine 8.0 takes every key
    // from the terminal into its own input queue once the program looks at the keyboard, and that queue ends with
    // the program when it is the console's last: run bare like this, the key is lost. Should this start to read
    // "[q]", Wine keeps the key now. That the key stays in the console's input after the run, saver_under_a_parent
    // checks with a parent that keeps the console.
    EXPECT_EQ(trimmed(t.read("key")), "[]");
    // Wine makes the terminal raw while the program runs and gives its mode back at exit.
    EXPECT_EQ(t.read("before"), t.read("after"));

    // The banner begun at row 24 of the 25-row buffer and the line end at shutdown scroll it up to rows 19 to 22.
    const e2e::screen s = t.capture();
    EXPECT_EQ(banner_row(s, 19), std::string(47, '*'));
    EXPECT_EQ(banner_row(s, 20).substr(0, 5), "*   W");
    EXPECT_EQ(banner_row(s, 21), "*           Orvex screen saver                *");
    EXPECT_EQ(banner_row(s, 22), std::string(47, '*'));
    for (int y = 0; y < 25; ++y) {
        // Wine leaves the rows scrolled in to the terminal's own line feeds: blank, but never written.
        if (y < 19 || y > 22) { EXPECT_EQ(s.text(y).find_first_not_of(' '), std::string::npos) << "row " << y; }
    }
    // Each banner character has a colour of its own, never black. Its background is not checked here: Wine's terminal
    // renderer sometimes repaints the cleared screen without setting the colours, so the blanks and the banner's first
    // characters keep the last frame's background (about one run in fifteen); Windows shows black.
    for (int x = 0; x < 47; ++x) {
        EXPECT_NE(s.rows.at(19).at(static_cast<std::size_t>(x)).fg, 30) << "a banner character in black";
    }
    EXPECT_EQ(t.format("#{cursor_x},#{cursor_y},#{cursor_flag}"), "0,24,0");
    (void)e2e::run({"touch", t.path("done")});
}

TEST(saver_under_wine, ctrl_c_ends_at_once_and_restores_the_mode) {
    e2e::tmux t(80, 25);
    const std::string d = t.path("");
    // A trap (not an ignore) lets the shell go on with the line after the interrupt; the saver gets the default.
    t.type_line("trap 'true' INT; stty -g > " + d + "before; " + wine_run + " " + exe + "; echo $? > " + d +
                "rc; stty -g > " + d + "after");
    ASSERT_TRUE(e2e::wait_until([&] { return frames_showing(t.capture(), 25); }, 60s));
    t.keys({"C-c"});
    ASSERT_TRUE(t.wait_for_file("after", 10s));
    ASSERT_TRUE(e2e::wait_until([&] { return !t.read("after").empty(); }, 5s));
    // Windows ends the process with STATUS_CONTROL_C_EXIT (0xC000013A); Wine 8.0 ends it with status 0. Either way
    // nothing of the closing runs.
    EXPECT_EQ(trimmed(t.read("rc")), "0");
    EXPECT_EQ(t.read("before"), t.read("after"));
    EXPECT_EQ(t.capture().text(21).find("Orvex"), std::string::npos);
}

TEST(saver_under_wine, standard_output_to_a_file_reports_and_writes_nothing) {
    e2e::tmux t(80, 25);
    const std::string d = t.path("");
    t.type_line("stty -g > " + d + "before; " + wine_run + " " + exe + " > " + d + "out 2> " + d + "err; echo $? > " +
                d + "rc; stty -g > " + d + "after");
    ASSERT_TRUE(t.wait_for_file("after", 60s));
    ASSERT_TRUE(e2e::wait_until([&] { return !t.read("after").empty(); }, 5s));
    EXPECT_EQ(trimmed(t.read("rc")), "1");
    EXPECT_EQ(t.read("out"), "");
    // The C runtime's text mode gives the line ends as 13 10, in a file too.
    EXPECT_EQ(t.read("err"), "\r\nraised NT_CONSOLE.BUFFER_INFO_ERROR : nt_console:176\r\n");
    EXPECT_EQ(t.read("before"), t.read("after"));
}
