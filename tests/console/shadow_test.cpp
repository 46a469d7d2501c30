// The console's buffer in memory between two redraws: which cells a redraw sends, what it sends besides, what the
// program reads back meanwhile, and how a refused redraw is told.
#include "shadow.hpp"

#include <gtest/gtest.h>
#include <string>

namespace shadow = nt_console::shadow;
namespace model = nt_console::model;
using nt_console::backend::buffer_info;
using nt_console::backend::coord;
using nt_console::backend::cursor_info;

namespace {
// An 80 x 25 console whose window is rows 0..24 of it, cells 'x' in 0x1F, cursor (3, 4), attribute 0x2A, cursor
// record 25 shown: what the back-end reads when the frames start.
shadow::state console() {
    shadow::state s;
    const buffer_info info{{80, 25}, {3, 4}, 0x2A, 0, 0, 79, 24, {120, 40}};
    // The glyph x and 0x1F differ from the glyphs the tests write and from the 0x2A they are
    // written in, so an untouched cell can be told from a written one.
    shadow::take(s, info, cursor_info{25, 1}, std::vector<model::cell>(80 * 25, model::cell{'x', 0, 0x1F}));
    return s;
}

// The move is made even when there are no bytes. A failed ASSERT leaves only this helper, and the
// calling test goes on.
void write(shadow::state& s, coord at, const std::string& bytes) {
    ASSERT_TRUE(shadow::set_position(s, at));
    for (const char c : bytes) {
        ASSERT_TRUE(shadow::put(s, static_cast<std::uint8_t>(c)));
    }
}
}  // namespace

TEST(shadow, a_redraw_sends_the_rectangle_of_the_cells_written_and_only_once) {
    struct sample {
        const char* what;
        coord at;
        std::string bytes;
        shadow::rectangle area;
    };
    // A redraw is one bounding rectangle. ABC from (78, 2) puts A and B in columns 78 and 79 and C
    // at (0, 3), so the area widens to columns 0 to 79 of rows 2 and 3. A scroll moves every row,
    // so the whole buffer goes.
    for (const sample& c : {
             sample{"one glyph", {5, 3}, "A", {5, 3, 5, 3}},
             sample{"two far apart", {5, 3}, std::string("A\x0a") + "\x0d\x0d", {5, 3, 5, 3}},
             sample{"a wrap", {78, 2}, "ABC", {0, 2, 79, 3}},
             sample{"a tab to the row's end", {73, 6}, "\t", {73, 6, 79, 6}},
             sample{"moves alone", {10, 10}, "\x08\x0d\x0a", {}},
             sample{"the bottom-right cell scrolls", {79, 24}, "Z", {0, 0, 79, 24}},
             sample{"a line feed on the last row", {0, 24}, "\x0a", {0, 0, 79, 24}},
         }) {
        shadow::state s = console();
        write(s, c.at, c.bytes);
        const shadow::redraw r = shadow::next_redraw(s);
        EXPECT_EQ(r.area, c.area) << c.what;
        // Both edges belong to the area, hence the + 1: the wrap gives 80 x 2 = 160 cells.
        const auto cells = c.area.empty() ? 0 : (c.area.right - c.area.left + 1) * (c.area.bottom - c.area.top + 1);
        EXPECT_EQ(r.cells.size(), static_cast<std::size_t>(cells)) << c.what;
        // Taking a redraw clears what was waiting, so a second one with no writes between has
        // nothing to send.
        EXPECT_TRUE(shadow::next_redraw(s).area.empty()) << c.what;
    }
}

TEST(shadow, the_cells_cursor_and_attribute_go_as_written_and_unchanged_ones_stay_home) {
    shadow::state s = console();
    write(s, {10, 2}, "AB");
    write(s, {12, 3}, "C");  // the rectangle holds (10..12, 2..3): four of its six cells unwritten
    const shadow::redraw r = shadow::next_redraw(s);
    ASSERT_EQ(r.area, (shadow::rectangle{10, 2, 12, 3}));
    std::string all;
    for (const model::cell& c : r.cells) {
        all += static_cast<char>(c.ch);
        EXPECT_EQ(c.attribute, c.ch == 'x' ? 0x1F : 0x2A) << c.ch;  // unwritten cells as the console has them
    }
    // The cells run row by row: ABx from row 2, then xxC from row 3.
    EXPECT_EQ(all, "ABxxxC");
    // Counts the cells written, not the six sent.
    EXPECT_EQ(r.rewritten, 3U);
    EXPECT_TRUE(r.cursor);  // (13, 3), where the console has (3, 4)
    EXPECT_FALSE(r.attribute);
    EXPECT_FALSE(r.record);

    // Set as the console now has them: nothing goes.
    write(s, {13, 3}, "");
    shadow::set_attribute(s, 0x2A);
    ASSERT_TRUE(shadow::set_cursor_info(s, cursor_info{25, 7}));  // any nonzero flag reads back as 1
    const shadow::redraw same = shadow::next_redraw(s);
    EXPECT_FALSE(same.cursor);
    EXPECT_FALSE(same.attribute);
    EXPECT_FALSE(same.record);
    // 0x0E and a hidden cursor differ from the 0x2A and the shown cursor the console has, so both
    // go.
    shadow::set_attribute(s, 0x0E);
    ASSERT_TRUE(shadow::set_cursor_info(s, cursor_info{25, 0}));
    const shadow::redraw changed = shadow::next_redraw(s);
    EXPECT_TRUE(changed.attribute);
    EXPECT_TRUE(changed.record);
}

TEST(shadow, reads_back_the_program_s_cursor_and_attribute_in_the_console_s_window) {
    shadow::state s = console();
    write(s, {78, 9}, "AB");
    shadow::set_attribute(s, 0x4E);
    buffer_info info{};
    // No redraw has been taken yet, so what is read back is the program's own position and
    // attribute, ahead of the console's.
    shadow::describe(s, info);
    EXPECT_EQ(info.size, (coord{80, 25}));
    EXPECT_EQ(info.cursor, (coord{0, 10}));  // the wrap at once after the last column
    EXPECT_EQ(info.attribute, 0x4E);
    EXPECT_EQ(info.maximum_window, (coord{120, 40}));  // the console's, not the buffer's
    EXPECT_FALSE(shadow::set_position(s, coord{80, 0}));
    EXPECT_FALSE(shadow::set_cursor_info(s, cursor_info{0, 1}));
    EXPECT_FALSE(shadow::put(s, 7)) << "BEL is the console's to sound";
    // Read again because the refused calls above must not have moved the cursor.
    shadow::describe(s, info);
    EXPECT_EQ(info.cursor, (coord{0, 10}));
}

TEST(shadow, fills_send_the_rows_they_reach) {
    shadow::state s = console();
    EXPECT_EQ(shadow::fill_attribute(s, 0x1E, 5, coord{10, 1}), 5U);
    EXPECT_EQ(shadow::next_redraw(s).area, (shadow::rectangle{10, 1, 14, 1}));
    // The 100 cells filled lie in a rectangle of 240, full width because row 4 is filled right
    // across.
    EXPECT_EQ(shadow::fill_character(s, ' ', 100, coord{70, 3}), 100U);
    EXPECT_EQ(shadow::next_redraw(s).area, (shadow::rectangle{0, 3, 79, 5}));  // (70..79, 3), row 4, (0..9, 5)
    EXPECT_EQ(shadow::fill_character(s, ' ', 100000, coord{0, 20}), 400U);
    EXPECT_EQ(shadow::next_redraw(s).area, (shadow::rectangle{0, 20, 79, 24}));
    // Row 25 is just past the last one, so nothing is filled and nothing waits to be sent.
    EXPECT_EQ(shadow::fill_character(s, ' ', 10, coord{0, 25}), 0U);
    EXPECT_TRUE(shadow::next_redraw(s).area.empty());
}

TEST(shadow, a_refused_redraw_fails_the_next_call_once_and_sends_everything_again) {
    shadow::state s = console();
    write(s, {1, 1}, "A");
    (void)shadow::next_redraw(s);
    // The refusal comes after the redraw was taken, when its changes no longer wait. Everything
    // must therefore go again, even the attribute and the cursor record, which this test never
    // changed.
    shadow::refused(s);
    EXPECT_TRUE(shadow::take_failure(s));
    EXPECT_FALSE(shadow::take_failure(s));
    const shadow::redraw r = shadow::next_redraw(s);
    EXPECT_EQ(r.area, (shadow::rectangle{0, 0, 79, 24}));
    EXPECT_TRUE(r.cursor);
    EXPECT_TRUE(r.attribute);
    EXPECT_TRUE(r.record);
}

TEST(shadow, a_console_resized_meanwhile_gets_its_whole_buffer_with_the_cells_that_fit) {
    shadow::state s = console();
    write(s, {2, 2}, "A");
    // The console is now 20 columns narrower and 5 rows taller than the buffer taken at the start.
    shadow::look(s, buffer_info{{60, 30}, {2, 2}, 0x2A, 0, 0, 59, 29, {60, 30}});
    const shadow::redraw r = shadow::next_redraw(s);
    ASSERT_EQ(r.area, (shadow::rectangle{0, 0, 59, 29}));
    // The index uses the new width: row 2, column 2 is 2 * 60 + 2 = 122, where the old width of 80
    // would give 162.
    EXPECT_EQ(r.cells[2 * 60 + 2].ch, 'A');
    EXPECT_EQ(r.cells[0].ch, 'x');
    EXPECT_EQ(r.cells[29 * 60].ch, ' ');  // a new row
    buffer_info info{};
    shadow::describe(s, info);
    EXPECT_EQ(info.size, (coord{60, 30}));
    EXPECT_EQ(info.right, 59);
}
