// The screen buffer model: processed output, wrapping, scrolling, fills, positions and the cursor record.
#include "screen_model.hpp"

#include <array>
#include <gtest/gtest.h>
#include <string>

namespace model = nt_console::model;
using nt_console::backend::coord;

namespace {
// Glyphs only, without attributes. The cast keeps the low byte, enough here because the tests
// write single bytes.
std::string text_of_row(const model::screen_buffer& s, int y) {
    std::string out;
    for (int x = 0; x < s.columns; ++x) {
        out += static_cast<char>(model::at(s, x, y).ch);
    }
    return out;
}

// Each byte goes through put, so control bytes, wraps and scrolls act as they come, from wherever
// the cursor stands. The cast keeps a byte above 0x7F from turning negative where char is signed.
void write(model::screen_buffer& s, const std::string& bytes) {
    for (const char c : bytes) {
        model::put(s, static_cast<std::uint8_t>(c));
    }
}
}  // namespace

// Tab stops lie 8 columns apart: from 71 the cursor goes to 72, but from 72 to 79 the next stop
// would be 80, past the last column, so it lands on column 0 of the next row.
TEST(put, processes_control_bytes_as_the_console_does) {
    struct sample {
        std::int16_t start_x;
        std::string bytes;
        std::int16_t end_x;
        std::int16_t end_y;
        std::string row0;  // the first 10 cells of row 0
    };
    // In the first sample abc leaves the cursor at 3, the backspace takes it to 2, and X replaces
    // the c and moves it on to 3.
    const auto samples = std::to_array<sample>({
        {0, "abc\bX", 3, 0, "abX       "},                 // BS moves left, erases nothing
        {0, "\b", 0, 0, "          "},                     // BS at column 0 stays
        {0, "ab\rc", 1, 0, "cb        "},                  // CR: column 0 of the same row
        {2, "\n", 0, 1, "          "},                     // LF: column 0 of the next row
        {0, "\a", 0, 0, "          "},                     // BEL: nothing moves, nothing changes
        {0, std::string(1, '\0'), 1, 0, "          "},     // NUL: a space, and the cursor advances
        {0, "\x1b\x01\x7f", 3, 0, "\x1b\x01\x7f       "},  // other bytes are glyphs, stored as they are
        {0, "\t", 8, 0, "          "},
        {1, "\t", 8, 0, "          "},
        {7, "\t", 8, 0, "          "},
        {71, "\t", 72, 0, "          "},
        {72, "\t", 0, 1, "          "},
        {73, "\t", 0, 1, "          "},
        {79, "\t", 0, 1, "          "},
        {79, "A", 0, 1, "          "},  // immediate wrap after the last column
    });
    for (const sample& c : samples) {
        model::screen_buffer s;
        model::reset(s, 80, 25, 0x1E);
        s.cursor = {c.start_x, 0};
        write(s, c.bytes);
        EXPECT_EQ(s.cursor, (coord{c.end_x, c.end_y})) << c.start_x << " " << c.bytes;
        EXPECT_EQ(text_of_row(s, 0).substr(0, 10), c.row0) << c.bytes;
    }
}

TEST(put, tab_fills_with_spaces_in_the_current_attribute) {
    model::screen_buffer s;
    model::reset(s, 80, 25, 0x07);
    // These take columns 0 and 1 in 0x07, so the tab below starts at 2 and fills up to 7. Columns
    // 1 and 8 are checked to bound the fill on both sides.
    write(s, "ab");
    s.attribute = 0x4F;
    write(s, "\t");
    EXPECT_EQ(model::at(s, 1, 0).attribute, 0x07);
    for (int x = 2; x < 8; ++x) {
        EXPECT_EQ(model::at(s, x, 0).attribute, 0x4F) << x;
    }
    EXPECT_EQ(model::at(s, 8, 0).attribute, 0x07);
    s.cursor = {75, 3};
    write(s, "\t");
    EXPECT_EQ(model::at(s, 79, 3).attribute, 0x4F);
    EXPECT_EQ(s.cursor, (coord{0, 4}));
}

TEST(put, scrolls_when_the_cursor_leaves_the_last_row) {
    model::screen_buffer s;
    model::reset(s, 80, 25, 0x07);
    // A mark on row 0: the first scroll must push it out of the buffer.
    write(s, "top");
    s.cursor = {0, 24};
    write(s, "bottom");
    s.attribute = 0x2A;
    s.cursor = {79, 24};
    write(s, "Z");  // the bottom-right cell scrolls at once
    EXPECT_EQ(s.cursor, (coord{0, 24}));
    EXPECT_EQ(text_of_row(s, 0).substr(0, 3), "   ");
    EXPECT_EQ(text_of_row(s, 23).substr(0, 6), "bottom");
    EXPECT_EQ(model::at(s, 79, 23).ch, 'Z');
    EXPECT_EQ(text_of_row(s, 24), std::string(80, ' '));
    EXPECT_EQ(model::at(s, 0, 24).attribute, 0x2A);  // the new row takes the current attribute
    // A line feed on the last row scrolls too: the Z goes from row 23 to 22 and the count reaches
    // 2.
    write(s, "\n");
    EXPECT_EQ(model::at(s, 79, 22).ch, 'Z');
    EXPECT_EQ(s.scrolls, 2U);
}

TEST(fill, runs_row_after_row_and_stops_at_the_buffers_end) {
    struct sample {
        coord start;
        std::uint32_t count;
        std::uint32_t done;
    };
    // 100 cells from (70, 3) are 10 + 80 + 10. From (0, 20) only 5 rows of 80 remain, so 400 of
    // the 100000 are done. A start outside the buffer fills nothing.
    for (const sample& c : {sample{{70, 3}, 100, 100}, sample{{0, 20}, 100000, 400}, sample{{0, 0}, 0, 0},
                            sample{{0, 25}, 10, 0}, sample{{80, 0}, 10, 0}, sample{{-1, 0}, 10, 0}}) {
        model::screen_buffer s;
        model::reset(s, 80, 25, 0x07);
        // No sample starts here, so a fill that moved the cursor would show.
        s.cursor = {5, 5};
        EXPECT_EQ(model::fill_attribute(s, 0x5C, c.count, c.start), c.done);
        EXPECT_EQ(model::fill_character(s, 'x', c.count, c.start), c.done);
        EXPECT_EQ(s.cursor, (coord{5, 5}));
        EXPECT_EQ(s.attribute, 0x07);
    }
    model::screen_buffer s;
    model::reset(s, 80, 25, 0x07);
    model::fill_character(s, 'x', 100, {70, 3});
    EXPECT_EQ(text_of_row(s, 3), std::string(70, ' ') + std::string(10, 'x'));
    EXPECT_EQ(text_of_row(s, 4), std::string(80, 'x'));
    EXPECT_EQ(text_of_row(s, 5), std::string(10, 'x') + std::string(70, ' '));
    EXPECT_EQ(model::at(s, 75, 3).attribute, 0x07);  // the character fill keeps attributes
}

TEST(set_position, succeeds_only_inside_the_buffer) {
    model::screen_buffer s;
    model::reset(s, 80, 25, 0x07);
    EXPECT_TRUE(model::set_position(s, {79, 24}));
    // Each of these is out of range in one coordinate only, and a refused move must leave the
    // cursor in the corner.
    for (const coord c : {coord{80, 0}, coord{0, 25}, coord{-1, 0}, coord{0, -1}, coord{32767, 0}}) {
        EXPECT_FALSE(model::set_position(s, c)) << c.x << "," << c.y;
        EXPECT_EQ(s.cursor, (coord{79, 24}));
    }
}

TEST(set_cursor_info, takes_sizes_1_to_100_and_reads_any_nonzero_flag_as_shown) {
    model::screen_buffer s;
    model::reset(s, 80, 25, 0x07);
    EXPECT_EQ(s.cursor_record.size, 25U);
    EXPECT_EQ(s.cursor_record.visible, 1);
    // Both refused records carry a zero flag, so the flag still reading 1 afterwards shows that no
    // part of a refused record is taken.
    EXPECT_FALSE(model::set_cursor_info(s, {0, 0}));
    EXPECT_FALSE(model::set_cursor_info(s, {101, 0}));
    EXPECT_EQ(s.cursor_record.visible, 1);
    EXPECT_TRUE(model::set_cursor_info(s, {100, 5}));
    EXPECT_EQ(s.cursor_record.visible, 1);
    EXPECT_TRUE(model::set_cursor_info(s, {1, 0}));
    EXPECT_EQ(s.cursor_record.visible, 0);
    EXPECT_EQ(s.cursor_record.size, 1U);
}

TEST(resize, keeps_the_cells_that_fit_and_limits_the_cursor) {
    model::screen_buffer s;
    model::reset(s, 80, 25, 0x1F);
    s.cursor = {10, 10};
    write(s, "kept");
    s.cursor = {79, 24};
    // The cursor at (79, 24) is pulled in to the new last cell, (19, 11). The text in columns 10
    // to 13 of row 10 fits in 20 x 12 and keeps its place although the row length changes.
    model::resize(s, 20, 12);
    EXPECT_EQ(s.cursor, (coord{19, 11}));
    EXPECT_EQ(text_of_row(s, 10).substr(10, 4), "kept");
    model::resize(s, 100, 30);
    EXPECT_EQ(text_of_row(s, 10).substr(10, 4), "kept");
    // (99, 29) lay in neither earlier size. Its attribute is 0x07, not the 0x1F the buffer was
    // reset with.
    EXPECT_EQ(model::at(s, 99, 29).ch, ' ');
    EXPECT_EQ(model::at(s, 99, 29).attribute, 0x07);
}
