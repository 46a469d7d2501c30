// The renderer: the bytes that bring a terminal from what it shows to what the screen buffer model holds.
#include "screen_model.hpp"
#include "sim_terminal.hpp"
#include "vt_render.hpp"

#include <gtest/gtest.h>
#include <random>
#include <tuple>

namespace model = nt_console::model;
namespace vt = nt_console::vt;
using vt::cup;
using vt::sgr;

namespace {
void write(model::screen_buffer& s, const std::string& bytes) {
    for (const char c : bytes) {
        model::put(s, static_cast<std::uint8_t>(c));
    }
}

std::string render(model::screen_buffer& s, vt::terminal_state& shown, bool park = false) {
    std::string out;
    vt::render(s, shown, out, park);
    return out;
}
}  // namespace

TEST(render, sends_nothing_before_the_program_draws) {
    model::screen_buffer s;
    model::reset(s, 80, 25, 0x07);
    vt::terminal_state shown;
    EXPECT_EQ(render(s, shown, true), "");
}

// A model with its cursor hidden, so that no render parks the terminal's cursor.
void hide_cursor(model::screen_buffer& s, vt::terminal_state& shown) {
    model::set_cursor_info(s, {25, 0});
    std::string out;
    vt::render(s, shown, out, false);
    EXPECT_EQ(out, "\x1b[?25l");
}

TEST(render, paints_the_written_cells_with_absolute_first_bytes_then_only_changes) {
    model::screen_buffer s;
    model::reset(s, 4, 3, 0x1E);
    vt::terminal_state shown;
    hide_cursor(s, shown);
    model::fill_attribute(s, 0x1E, 8, {0, 0});
    model::fill_character(s, ' ', 8, {0, 0});
    // After the last column the terminal holds a wrap pending: CR ends it, LF goes to the next row, never wrapped
    // into.
    EXPECT_EQ(render(s, shown), cup(0, 0) + sgr(0x1E) + "    \r\n    ");
    EXPECT_EQ(render(s, shown), "");
    s.cursor = {1, 0};
    s.attribute = 0x1A;
    write(s, "ab");
    s.cursor = {0, 1};
    s.attribute = 0x4A;
    write(s, "c");
    // Same row: no move after a glyph; another row: CUP; only the colour half that changes.
    EXPECT_EQ(render(s, shown), cup(1, 0) + "\x1b[92mab" + cup(0, 1) + "\x1b[41mc");
    s.cursor = {3, 1};
    write(s, "d");  // the same colours as the last glyph
    s.cursor = {0, 1};
    write(s, "c");  // the same cell as the terminal shows: not sent again
    EXPECT_EQ(render(s, shown), "\x1b[2Cd");
    s.cursor = {0, 0};
    s.attribute = 0x1A;
    write(s, "z");
    s.cursor = {3, 0};
    write(s, "y");
    EXPECT_EQ(render(s, shown), cup(0, 0) + "\x1b[44mz\x1b[2Cy");
}

// The Linux console takes 90-97 as bold and keeps bold through a later 30-37: only a change from a bright to a
// dark foreground turns bold off, by 22, or by 0 where both halves change anyway; no other change costs a byte.
TEST(render, turns_bold_off_only_when_the_foreground_goes_from_bright_to_dark) {
    struct sample {
        std::uint16_t from;
        std::uint16_t to;
        const char* bytes;
    };
    for (const sample& c :
         {sample{0x1E, 0x16, "\x1b[22;33m"}, sample{0x1E, 0x96, "\x1b[0;33;104m"}, sample{0x1E, 0x1A, "\x1b[92m"},
          sample{0x1E, 0x9E, "\x1b[104m"}, sample{0x16, 0x1E, "\x1b[93m"}, sample{0x16, 0x12, "\x1b[32m"},
          sample{0x1E, 0x0E, "\x1b[40m"}, sample{0x08, 0x07, "\x1b[22;37m"}}) {
        model::screen_buffer s;
        model::reset(s, 80, 25, 0x07);
        vt::terminal_state shown;
        hide_cursor(s, shown);
        s.cursor = {0, 0};
        s.attribute = c.from;
        write(s, "a");
        EXPECT_EQ(render(s, shown), cup(0, 0) + sgr(c.from) + "a");
        s.attribute = c.to;
        write(s, "b");
        EXPECT_EQ(render(s, shown), c.bytes + std::string("b")) << std::hex << c.from << " to " << c.to;
    }
}

TEST(render, moves_with_cr_and_back_within_a_row) {
    model::screen_buffer s;
    model::reset(s, 80, 25, 0x07);
    vt::terminal_state shown;
    hide_cursor(s, shown);
    s.cursor = {10, 3};
    write(s, "x");
    (void)render(s, shown);
    s.cursor = {0, 3};
    write(s, "a");
    s.cursor = {5, 3};
    write(s, "b");
    EXPECT_EQ(render(s, shown), "\ra\x1b[4Cb");  // CR to column 0, then forward
    s.cursor = {3, 3};
    write(s, "c");
    s.cursor = {0, 3};
    write(s, "d");
    s.cursor = {2, 3};
    write(s, "e");
    EXPECT_EQ(render(s, shown), "\rd\x1b[Cec");  // in row order: c follows e with no move
}

TEST(render, shows_every_byte_as_its_code_page_437_glyph_and_never_a_raw_control) {
    model::screen_buffer s;
    model::reset(s, 256, 1, 0x07);
    for (int b = 0; b < 256; ++b) {
        model::put(s, static_cast<std::uint8_t>(b));  // processed output would act on some: store them instead
    }
    for (int b = 0; b < 256; ++b) {
        s.cells[static_cast<std::size_t>(b)] = model::cell{static_cast<std::uint8_t>(b), 1, 0x07};
    }
    s.touched = true;
    vt::terminal_state shown;
    const std::string out = render(s, shown);
    sim_terminal::terminal t(256, 1);
    t.feed(out);
    EXPECT_EQ(t.stray, "");
    for (int b = 0; b < 256; ++b) {
        const int expected = b == 0 ? ' ' : b;  // NUL shows as a space
        EXPECT_EQ(t.at(b, 0).byte, expected) << b;
    }
    for (std::size_t i = 0; i < out.size(); ++i) {
        const auto c = static_cast<unsigned char>(out[i]);
        EXPECT_TRUE(c >= 0x20 || c == 0x1B || c == '\r') << "control byte " << int(c) << " at " << i;
    }
    EXPECT_NE(out.find("\xe2\x98\xba"), std::string::npos);  // 1 as U+263A
    EXPECT_NE(out.find("\xe2\x96\x91"), std::string::npos);  // 0xB0 as U+2591
    EXPECT_NE(out.find("\xc2\xa0"), std::string::npos);      // 0xFF as a no-break space
}

TEST(render, sends_the_cursor_visibility_once_the_program_sets_it_and_parks_at_the_end) {
    model::screen_buffer s;
    model::reset(s, 80, 25, 0x07);
    vt::terminal_state shown;
    model::fill_character(s, ' ', 0, {0, 0});
    s.touched = true;
    EXPECT_EQ(render(s, shown), cup(0, 0));  // the visible cursor stands where the model has it
    model::set_cursor_info(s, {25, 0});
    EXPECT_EQ(render(s, shown), "\x1b[?25l");
    EXPECT_EQ(render(s, shown), "");
    model::set_position(s, {0, 24});
    s.attribute = 0x07;
    EXPECT_EQ(render(s, shown, true), cup(0, 24) + sgr(0x07));
    model::set_cursor_info(s, {25, 1});
    EXPECT_EQ(render(s, shown), "\x1b[?25h");  // the terminal's cursor stands there already
}

// Whatever the model does, the bytes make a terminal show exactly the model.
TEST(render, keeps_a_terminal_equal_to_the_model_through_random_work) {
    for (const auto& [columns, rows, repeats] :
         {std::tuple{80, 25, false}, std::tuple{40, 20, false}, std::tuple{1, 1, false}, std::tuple{7, 3, false},
          std::tuple{80, 25, true}, std::tuple{7, 3, true}}) {
        model::screen_buffer s;
        model::reset(s, static_cast<std::int16_t>(columns), static_cast<std::int16_t>(rows), 0x07);
        vt::terminal_state shown;
        shown.repeats = repeats;
        sim_terminal::terminal t(columns, rows);
        std::mt19937 random(42);
        model::fill_character(s, ' ', static_cast<std::uint32_t>(columns * rows), {0, 0});
        for (int round = 0; round < 300; ++round) {
            for (int k = 0; k < 40; ++k) {
                s.attribute = static_cast<std::uint16_t>(random() & 0xFFU);
                const int what = static_cast<int>(random() % 10);
                if (what == 0) {
                    write(s, "\n");
                } else if (what == 1) {
                    write(s, "\t");
                } else {
                    model::set_position(s, {static_cast<std::int16_t>(random() % static_cast<unsigned>(columns)),
                                            static_cast<std::int16_t>(random() % static_cast<unsigned>(rows))});
                    model::put(s, static_cast<std::uint8_t>(random()));
                }
            }
            if (round % 50 == 0) {  // a screen cleared, and a run of one glyph: what REP repeats
                model::fill_character(s, ' ', static_cast<std::uint32_t>(columns * rows), {0, 0});
                model::fill_character(s, '*', static_cast<std::uint32_t>(columns + 3), {0, 0});
            }
            t.feed(render(s, shown, round % 7 == 0));
            ASSERT_EQ(t.stray, "");
            for (int y = 0; y < rows; ++y) {
                for (int x = 0; x < columns; ++x) {
                    const model::cell& m = model::at(s, x, y);
                    const sim_terminal::cell& c = t.at(x, y);
                    ASSERT_EQ(c.byte, m.ch == 0 ? ' ' : m.ch) << columns << "x" << rows << " at " << x << "," << y;
                    if (m.ch != ' ') { ASSERT_EQ(c.fg, sim_terminal::fg_parameter(m.attribute)) << x << "," << y; }
                    ASSERT_EQ(c.bg, sim_terminal::bg_parameter(m.attribute)) << x << "," << y;
                    // The Linux console brightens the foreground by bold alone; a space shows no foreground.
                    if (m.ch != ' ') {
                        ASSERT_EQ(c.bold, (m.attribute & 8U) != 0) << "bold on the console at " << x << "," << y;
                    }
                }
            }
        }
    }
}

// Where the terminal repeats, a run along a row goes as its first glyph and REP; never across a row's end, never
// over the corner, and only for runs longer than REP's own bytes.
TEST(render, repeats_a_run_along_its_row_where_the_terminal_repeats) {
    model::screen_buffer s;
    model::reset(s, 8, 3, 0x07);
    vt::terminal_state shown;
    shown.repeats = true;
    hide_cursor(s, shown);
    model::fill_attribute(s, 0x00, 24, {0, 0});
    model::fill_character(s, ' ', 24, {0, 0});
    const std::string cleared = render(s, shown);
    // Rows 0 and 1 in one REP each, ending with the wrap pending; the last row's run leaves out the corner, which
    // goes alone.
    EXPECT_EQ(cleared, cup(0, 0) + sgr(0x00) + " \x1b[7b\r\n \x1b[7b\r\n \x1b[6b ");
    sim_terminal::terminal t(8, 3);
    t.feed(cleared);
    EXPECT_EQ(t.stray, "");
    EXPECT_EQ(t.x, 7);
    s.cursor = {1, 1};
    s.attribute = 0x1E;
    write(s, "xxxxx");  // five: REP is no shorter than four of them
    s.cursor = {1, 0};
    write(s, "yyyyyy");
    EXPECT_EQ(render(s, shown), cup(1, 0) + "\x1b[93;44my\x1b[5b\x1b[2;2Hxxxxx");
    // A terminal told not to repeat gets the glyphs.
    shown.repeats = false;
    s.cursor = {0, 2};
    write(s, "zzzzzzz");
    EXPECT_EQ(render(s, shown), cup(0, 2) + "zzzzzzz");
}

// A glyph whose form has a count of 0 waits, its cell still written, and so does the corner while the wrap is not
// known; they go once their forms are known, in the stream a render without them makes.
TEST(render, holds_back_the_cells_whose_width_is_not_known_yet) {
    model::screen_buffer s;
    model::reset(s, 4, 2, 0x07);
    vt::terminal_state shown;
    nt_console::cp437::encoding forms = nt_console::cp437::utf8;
    forms[0xC4][3] = 0;  // ─
    shown.glyphs = &forms;
    shown.wrap = vt::wrap_mode::unknown;
    hide_cursor(s, shown);
    model::fill_character(s, ' ', 8, {0, 0});
    s.cursor = {0, 0};
    write(s, "a\xc4"
             "b");
    // Where the wrap is not known, no CR or LF may count on it either: the next row is placed afresh.
    EXPECT_EQ(render(s, shown), cup(0, 0) + sgr(0x07) + "a\x1b[Cb " + cup(0, 1) + "   ");
    EXPECT_EQ(render(s, shown), "");  // still not known: nothing more
    forms = nt_console::cp437::utf8;
    shown.wrap = vt::wrap_mode::deferred;
    EXPECT_EQ(render(s, shown), cup(1, 0) + "\u2500" + cup(3, 1) + " ");
}

// Where the terminal wraps at once, a glyph in the bottom-right cell would scroll the screen: the cell is erased in
// its background instead, and after a glyph in the last column of another row the cursor is placed afresh.
TEST(render, blanks_the_corner_with_an_erase_where_the_terminal_wraps_at_once) {
    model::screen_buffer s;
    model::reset(s, 4, 3, 0x1E);
    vt::terminal_state shown;
    shown.wrap = vt::wrap_mode::immediate;
    hide_cursor(s, shown);
    model::fill_attribute(s, 0x1E, 12, {0, 0});
    model::fill_character(s, ' ', 12, {0, 0});
    EXPECT_EQ(render(s, shown), cup(0, 0) + sgr(0x1E) + "    " + cup(0, 1) + "    " + cup(0, 2) + "   \x1b[K");
    s.cells[11] = model::cell{'z', 1, 0x4A};           // a glyph the console scrolls from, left standing there
    EXPECT_EQ(render(s, shown), "\x1b[92;41m\x1b[K");  // the background is what shows of it
    for (const auto& [columns, rows] : {std::pair{80, 25}, std::pair{7, 3}, std::pair{1, 1}}) {
        model::screen_buffer m;
        model::reset(m, static_cast<std::int16_t>(columns), static_cast<std::int16_t>(rows), 0x07);
        vt::terminal_state at_once;
        at_once.wrap = vt::wrap_mode::immediate;
        sim_terminal::terminal t(columns, rows);
        t.immediate_wrap = true;
        std::mt19937 random(8);
        model::fill_character(m, ' ', static_cast<std::uint32_t>(columns * rows), {0, 0});
        for (int round = 0; round < 200; ++round) {
            for (int k = 0; k < 30; ++k) {
                m.attribute = static_cast<std::uint16_t>(random() & 0xFFU);
                model::set_position(m, {static_cast<std::int16_t>(random() % static_cast<unsigned>(columns)),
                                        static_cast<std::int16_t>(random() % static_cast<unsigned>(rows))});
                model::put(m, static_cast<std::uint8_t>(random() % 4 == 0 ? '\n' : random()));
            }
            t.feed(render(m, at_once, round % 5 == 0));
            ASSERT_EQ(t.stray, "");
            ASSERT_EQ(t.scrolls, 0) << columns << "x" << rows << " round " << round;
            for (int y = 0; y < rows; ++y) {
                for (int x = 0; x < columns; ++x) {
                    const model::cell& c = model::at(m, x, y);
                    const bool corner = x == columns - 1 && y == rows - 1;
                    ASSERT_EQ(t.at(x, y).byte, corner || c.ch == 0 ? ' ' : c.ch) << x << "," << y;
                    ASSERT_EQ(t.at(x, y).bg, sim_terminal::bg_parameter(c.attribute)) << x << "," << y;
                }
            }
        }
    }
}

// A cell forgotten goes again, the same as the terminal shows or not: the closing writes the corner again, whichever
// way the terminal wraps.
TEST(render, sends_a_forgotten_cell_again) {
    for (const vt::wrap_mode wrap : {vt::wrap_mode::deferred, vt::wrap_mode::immediate}) {
        model::screen_buffer s;
        model::reset(s, 4, 3, 0x07);
        vt::terminal_state shown;
        shown.wrap = wrap;
        hide_cursor(s, shown);
        model::fill_attribute(s, 0x00, 12, {0, 0});
        model::fill_character(s, ' ', 12, {0, 0});
        (void)render(s, shown);
        EXPECT_EQ(render(s, shown), "");
        vt::forget_cell(s, shown, 11);
        // After a glyph there the terminal holds a wrap pending, and the cell is placed afresh; an erase leaves the
        // cursor where it was.
        const std::string corner = wrap == vt::wrap_mode::deferred ? cup(3, 2) + " " : "\x1b[K";
        EXPECT_EQ(render(s, shown), corner) << "wrap " << static_cast<int>(wrap);
    }
}
