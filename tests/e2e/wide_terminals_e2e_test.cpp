// The real program in real terminal emulators that draw glyphs wide or read UTF-8 as bytes, under an X server of
// the test's own (Xvfb): xterm with -cjk_width; xterm in 8-bit mode with C1 bytes printable, which reads UTF-8 as
// bytes as Eterm does; VTE with its ambiguous width 2; and a narrow run of xterm and of VTE as the control. Each
// screen is read back mid-run and after the key: xterm's through its print-immediate action, bound to a key that
// sends the program nothing, VTE's through its own API (tests/emu/vte_run.py).
#include "cp437.hpp"
#include "measure.hpp"
#include "pty.hpp"
#include "wide_terminals.hpp"

#include <cstdint>
#include <gtest/gtest.h>
#include <sstream>
#include <string>

using namespace e2e::wide;

namespace {
// Mid-run: nothing scrolled, and each of the 25 rows holds 80 glyphs of one column each; `ambiguous_shown` tells
// whether the ambiguous-width glyphs show as themselves (a narrow terminal) or not at all (their stand-ins);
// `ascii_only` that nothing but ASCII shows.
std::string check_mid_run(const screen& s, bool ambiguous_shown, bool ascii_only) {
    std::ostringstream out;
    if (s.scrolled) { out << "lines went into the scroll-back; "; }
    if (s.lines.size() < static_cast<std::size_t>(rows)) { out << s.lines.size() << " rows; "; }
    int ambiguous = 0;
    int outside_ascii = 0;
    int undrawn = 0;
    for (std::size_t y = 0; y < s.lines.size() && y < static_cast<std::size_t>(rows); ++y) {
        const auto& line = s.lines[y];
        if (line.size() != static_cast<std::size_t>(columns)) {
            out << "row " << y << " has " << line.size() << " glyphs; ";
        }
        for (std::size_t x = 0; x < line.size(); ++x) {
            const char32_t u = line[x].code;
            if (!line[x].drawn) {
                ++undrawn;
                continue;
            }
            if (u == 0) {
                out << "a wide glyph at " << x - 1 << "," << y << "; ";
                continue;
            }
            outside_ascii += u >= 0x80 ? 1 : 0;
            const int byte = nt_console::cp437::from_unicode(u);
            ambiguous += byte >= 0 && nt_console::measure::ambiguous(static_cast<std::uint8_t>(byte)) ? 1 : 0;
        }
        if (out.tellp() > 300) { break; }
    }
    if (undrawn > 0) { out << undrawn << " cells with nothing drawn in them; "; }
    if (ambiguous_shown && ambiguous == 0) { out << "no ambiguous-width glyph shows; "; }
    if (!ambiguous_shown && ambiguous > 0) { out << ambiguous << " ambiguous-width glyphs show; "; }
    if (ascii_only && outside_ascii > 0) { out << outside_ascii << " glyphs outside ASCII show; "; }
    if (!ascii_only && outside_ascii == 0) { out << "no glyph outside ASCII shows; "; }
    return out.str();
}

// After the key: the banner from row 19 to 22, every other cell blank, all on black, nothing scrolled.
std::string check_closing(const screen& s) {
    std::ostringstream out;
    if (s.scrolled) { out << "lines went into the scroll-back; "; }
    if (s.lines.size() != static_cast<std::size_t>(rows)) { out << s.lines.size() << " rows; "; }
    for (std::size_t y = 0; y < s.lines.size() && y < static_cast<std::size_t>(rows); ++y) {
        const std::string want = y >= 19 && y <= 22 ? e2e::pty::banner_lines[y - 19] : "";
        std::string text = text_of(s.lines[y]);
        while (!text.empty() && text.back() == ' ') {
            text.pop_back();
        }
        if (text != want) { out << "row " << y << " is \"" << text << "\"; "; }
        for (std::size_t x = 0; x < s.lines[y].size(); ++x) {
            if (!s.lines[y][x].black) {
                out << "a background not black at " << x << "," << y << "; ";
                break;
            }
        }
        if (out.tellp() > 400) { break; }
    }
    return out.str();
}

class wide_terminals : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { start_x_server(); }
    static void TearDownTestSuite() { stop_x_server(); }
    void SetUp() override {
        if (const std::string failure = x_server_failure(); !failure.empty()) { FAIL() << failure; }
    }
};
}  // namespace

TEST_F(wide_terminals, xterm_drawing_ambiguous_glyphs_wide_gets_their_stand_ins_and_an_exact_closing) {
    const std::string missing = missing_tools(false);
    if (!missing.empty()) { GTEST_SKIP() << "not installed: " << missing; }
    for (const bool cjk : {true, false}) {
        const std::string name = cjk ? "xterm -cjk_width" : "xterm, narrow";
        const run_result r = run_xterm(cjk, false);
        ASSERT_EQ(r.failure, "") << name;
        EXPECT_EQ(check_mid_run(r.mid, !cjk, false), "") << name << ", mid-run";
        EXPECT_EQ(check_closing(r.end), "") << name << ", after the key";
        EXPECT_EQ(r.status, "0") << name;
    }
}

TEST_F(wide_terminals, xterm_reading_utf8_as_bytes_gets_ascii_and_an_exact_closing) {
    const std::string missing = missing_tools(false);
    if (!missing.empty()) { GTEST_SKIP() << "not installed: " << missing; }
    const run_result r = run_xterm(false, true);
    ASSERT_EQ(r.failure, "");
    EXPECT_EQ(check_mid_run(r.mid, false, true), "") << "mid-run";
    EXPECT_EQ(check_closing(r.end), "") << "after the key";
    EXPECT_EQ(r.status, "0");
}

TEST_F(wide_terminals, vte_drawing_ambiguous_glyphs_wide_gets_their_stand_ins_and_an_exact_closing) {
    const std::string missing = missing_tools(true);
    if (!missing.empty()) { GTEST_SKIP() << "not installed: " << missing; }
    for (const int width : {2, 1}) {
        const std::string name = "VTE, ambiguous width " + std::to_string(width);
        const run_result r = run_vte(width);
        ASSERT_EQ(r.failure, "") << name;
        EXPECT_EQ(check_mid_run(r.mid, width == 1, false), "") << name << ", mid-run";
        EXPECT_EQ(check_closing(r.end), "") << name << ", after the key";
        EXPECT_EQ(r.status, "0") << name;
    }
}
