// The console module over the in-memory console: colours, attributes, cursor, screen, the beep and their errors.
#include "nt_console.hpp"
#include "support.hpp"

#include <array>
#include <functional>

using namespace nt_console;
namespace memory = nt_console::memory;
using memory::op;
using testing_support::expect_error;
using testing_support::fresh_console;

// The two tables are inverses for the colours, but there are 15 colours for the 16 numbers that
// four bits can hold. Number 8 belongs to no colour and reads back as BLACK, so going from number
// to colour and back does not restore an 8. LIGHT_BLUE at 9 pins the step over that gap.
TEST(colour_tables, map_positions_to_console_numbers_and_back) {
    for (int position = 0; position < color_count; ++position) {
        const auto colour = static_cast<color_type>(position);
        EXPECT_EQ(attribute_color[color_value[static_cast<std::size_t>(position)]], colour) << position;
    }
    EXPECT_EQ(color_value[static_cast<std::size_t>(color_type::LIGHT_BLUE)], 9);
    EXPECT_EQ(attribute_color[8], color_type::BLACK);
}

// The low four bits of the word are the foreground and the next four the background; the high byte
// plays no part. In 0x0087 the 7 gives GRAY and the 8 gives BLACK, and in 0x7F0F the leading 7F is
// ignored, leaving WHITE on BLACK.
TEST(get_colours, read_each_half_and_turn_number_8_into_black) {
    struct sample {
        std::uint16_t word;
        color_type foreground;
        color_type background;
    };
    for (const sample& c :
         {sample{0x0008, color_type::BLACK, color_type::BLACK}, sample{0x0087, color_type::GRAY, color_type::BLACK},
          sample{0x7F0F, color_type::WHITE, color_type::BLACK}, sample{0x00F7, color_type::GRAY, color_type::WHITE},
          sample{0x0070, color_type::BLACK, color_type::GRAY}}) {
        fresh_console(80, 25, c.word);
        EXPECT_EQ(get_foreground(), c.foreground) << std::hex << c.word;
        EXPECT_EQ(get_background(), c.background) << std::hex << c.word;
    }
}

// Setting one colour reads the current word, replaces four bits and writes back only the low byte.
// From 0x8A4E, a BLACK background clears the 4 and drops the 8A but keeps the foreground E, giving
// 0x000E.
TEST(set_colours, replace_one_half_keep_the_other_and_drop_the_high_byte) {
    struct sample {
        std::uint16_t before;
        bool foreground;
        color_type colour;
        std::uint16_t after;
    };
    for (const sample& c :
         {sample{0x001F, true, color_type::YELLOW, 0x001E}, sample{0x0107, true, color_type::YELLOW, 0x000E},
          sample{0xFF07, true, color_type::YELLOW, 0x000E}, sample{0x000E, false, color_type::BLUE, 0x001E},
          sample{0x8A4E, false, color_type::BLACK, 0x000E}}) {
        fresh_console(80, 25, c.before);
        // One table serves both setters; the flag picks the half that changes, and the expected
        // word shows that the other half stayed.
        if (c.foreground) {
            set_foreground(c.colour);
        } else {
            set_background(c.colour);
        }
        EXPECT_EQ(memory::attribute(), c.after) << std::hex << c.before;
    }
}

// The buffer is deliberately taller than the 25-row screen, because the whole buffer must be
// blanked and not just its first 2000 cells. Only the background half of the attribute changes:
// 0x5C cleared to BLACK becomes 0x0C, keeping foreground C.
TEST(clear_screen, blanks_every_cell_in_the_new_background_and_homes_the_cursor) {
    fresh_console(80, 300, 0x5C);
    memory::screen().cursor = {40, 200};
    // Cell 12345 lies in row 154 at column 25, far below the first 25 rows, so a clear limited to
    // the screen would leave this 'x' behind.
    memory::screen().cells[12345].ch = 'x';
    clear_screen(color_type::BLACK);
    EXPECT_EQ(memory::attribute(), 0x0C);
    EXPECT_EQ(memory::cursor(), (backend::coord{0, 0}));
    for (int y = 0; y < 300; ++y) {
        for (int x = 0; x < 80; ++x) {
            ASSERT_EQ(memory::at(x, y).ch, ' ') << x << "," << y;
            ASSERT_EQ(memory::at(x, y).attribute, 0x0C) << x << "," << y;
        }
    }
    for (const auto& e : memory::journal()) {
        // Each fill covers the buffer in one request: 80 x 300 = 24000 cells.
        if (e.what == op::fill_attribute || e.what == op::fill_character) { EXPECT_EQ(e.value, 24000U); }
    }
}

// Each coordinate is cut to the last column or row of the buffer: in a 40 x 20 buffer, 79, 24
// becomes 39, 19. A position inside a larger buffer stays as asked, and 32767, the largest 16-bit
// value, is cut like any other.
TEST(goto_xy, limits_to_the_buffer_and_fails_only_when_the_console_refuses) {
    struct sample {
        std::int16_t columns, rows, x, y, expected_x, expected_y;
    };
    for (const sample& c :
         {sample{80, 25, 79, 24, 79, 24}, sample{40, 20, 79, 24, 39, 19}, sample{80, 25, 0, 24, 0, 24},
          sample{120, 50, 79, 24, 79, 24}, sample{80, 25, 32767, 32767, 79, 24}}) {
        fresh_console(c.columns, c.rows);
        goto_xy(c.x, c.y);
        EXPECT_EQ(memory::cursor(), (backend::coord{c.expected_x, c.expected_y})) << c.columns << "x" << c.rows;
    }
    fresh_console();
    expect_error<cursor_pos_error>([] { goto_xy(-1, 3); }, "nt_console:234");  // no lower limit is applied
    fresh_console();
    // The position is valid this time, so the error comes from the refused console call alone;
    // both causes end in the same error and site.
    memory::fail(op::set_position);
    expect_error<cursor_pos_error>([] { goto_xy(3, 3); }, "nt_console:234");
}

// The limit here is the fixed 80 by 25 screen and not the buffer. In this 100 x 30 buffer the
// cursor may stand at 80, 25, yet both reads refuse it, each with a site of its own.
TEST(where, reads_the_cursor_and_refuses_one_beyond_the_80_by_25_screen) {
    fresh_console(100, 30);
    memory::screen().cursor = {79, 24};
    EXPECT_EQ(where_x(), 79);
    EXPECT_EQ(where_y(), 24);
    memory::screen().cursor = {80, 25};
    expect_error<runtime::range_error>([] { (void)where_x(); }, "nt_console:212");
    expect_error<runtime::range_error>([] { (void)where_y(); }, "nt_console:218");
}

// The visible flag is compared with 1, so 2 counts as hidden although it is not zero.
TEST(cursor, visible_only_for_flag_1_and_hiding_keeps_the_size) {
    for (const auto& [flag, shown] : {std::pair{1, true}, std::pair{0, false}, std::pair{2, false}}) {
        fresh_console();
        memory::screen().cursor_record.visible = flag;
        EXPECT_EQ(cursor_visible(), shown) << flag;
    }
    fresh_console();
    // An unusual size shows that set_cursor reads the current record and changes only its flag; a
    // record built afresh would lose the 37.
    memory::screen().cursor_record.size = 37;
    set_cursor(false);
    EXPECT_FALSE(cursor_visible());
    EXPECT_EQ(memory::cursor_record().size, 37U);
    set_cursor(true);
    EXPECT_TRUE(cursor_visible());
}

// Start-up tests for the invalid handle value alone. A null handle, or output that is redirected,
// gets through and fails at the first buffer query, so callers must expect buffer_info_error
// later. The handle is set before start because start is what checks it.
TEST(start, refuses_the_invalid_handle_and_passes_others_to_the_first_operation) {
    memory::reset();
    memory::set_output_handle(backend::invalid_handle);
    expect_error<invalid_handle_error>([] { nt_console::start(); }, "nt_console:344");
    memory::reset();
    memory::set_output_handle(backend::handle{0});  // a null handle passes start-up
    nt_console::start();
    expect_error<buffer_info_error>([] { clear_screen(color_type::BLACK); }, "nt_console:176");
    memory::reset();
    memory::redirect_stdout(true);
    nt_console::start();
    expect_error<buffer_info_error>([] { clear_screen(color_type::BLACK); }, "nt_console:176");
    // The failed clear stopped at its query, so nothing reached the screen.
    EXPECT_EQ(memory::row(0), std::string(80, ' '));
}

// Each console operation that fails raises its error with its site's message; what was done before stays done.
TEST(console_errors, each_refused_step_raises_its_error_with_its_message) {
    // The step and nth say which console call is made to fail, and name and message are what the
    // error must then carry; operation only labels a failing row.
    struct sample {
        const char* operation;
        std::function<void()> call;
        op step;
        unsigned nth;
        const char* name;
        const char* message;
    };
    const auto clear = [] { clear_screen(color_type::BLUE); };
    // The buffer query reports site 176 whichever function asked for it, while the cursor query
    // has a site for each caller, 188 and 197. The clear_screen rows fail its steps one by one, so
    // each must stop the call with its own error.
    const auto samples = std::to_array<sample>({
        {"cursor_visible", [] { (void)cursor_visible(); }, op::query_cursor, 1, "NT_CONSOLE.CURSOR_GET_ERROR",
         "nt_console:188"},
        {"set_cursor", [] { set_cursor(false); }, op::query_cursor, 1, "NT_CONSOLE.CURSOR_GET_ERROR", "nt_console:197"},
        {"set_cursor", [] { set_cursor(false); }, op::set_cursor_info, 1, "NT_CONSOLE.CURSOR_SET_ERROR",
         "nt_console:205"},
        {"where_x", [] { (void)where_x(); }, op::query_buffer, 1, "NT_CONSOLE.BUFFER_INFO_ERROR", "nt_console:176"},
        {"where_y", [] { (void)where_y(); }, op::query_buffer, 1, "NT_CONSOLE.BUFFER_INFO_ERROR", "nt_console:176"},
        {"goto_xy", [] { goto_xy(1, 1); }, op::query_buffer, 1, "NT_CONSOLE.BUFFER_INFO_ERROR", "nt_console:176"},
        {"get_foreground", [] { (void)get_foreground(); }, op::query_buffer, 1, "NT_CONSOLE.BUFFER_INFO_ERROR",
         "nt_console:176"},
        {"get_background", [] { (void)get_background(); }, op::query_buffer, 1, "NT_CONSOLE.BUFFER_INFO_ERROR",
         "nt_console:176"},
        {"set_foreground", [] { set_foreground(color_type::RED); }, op::query_buffer, 1, "NT_CONSOLE.BUFFER_INFO_ERROR",
         "nt_console:176"},
        {"set_foreground", [] { set_foreground(color_type::RED); }, op::set_attribute, 1,
         "NT_CONSOLE.SET_ATTRIBUTE_ERROR", "nt_console:261"},
        {"set_background", [] { set_background(color_type::RED); }, op::set_attribute, 1,
         "NT_CONSOLE.SET_ATTRIBUTE_ERROR", "nt_console:272"},
        {"clear_screen", clear, op::query_buffer, 1, "NT_CONSOLE.BUFFER_INFO_ERROR", "nt_console:176"},
        {"clear_screen", clear, op::set_attribute, 1, "NT_CONSOLE.SET_ATTRIBUTE_ERROR", "nt_console:290"},
        {"clear_screen", clear, op::fill_attribute, 1, "NT_CONSOLE.FILL_ATTRIBUTE_ERROR", "nt_console:293"},
        {"clear_screen", clear, op::fill_character, 1, "NT_CONSOLE.FILL_CHAR_ERROR", "nt_console:296"},
        {"clear_screen", clear, op::set_position, 1, "NT_CONSOLE.CURSOR_POSITION_ERROR", "nt_console:299"},
    });
    for (const sample& c : samples) {
        fresh_console(80, 25, 0x4E);
        memory::fail(c.step, c.nth);
        // expect_error needs the error type at compile time, but here it differs from row to row.
        // Catching the common base and comparing its texts lets one loop check them all.
        try {
            c.call();
            ADD_FAILURE() << c.operation << ": no error";
        } catch (const runtime::named_error& error) {
            EXPECT_STREQ(error.name, c.name) << c.operation;
            EXPECT_STREQ(error.message, c.message) << c.operation;
        }
    }
}

// clear_screen does not roll back. It sets the attribute and fills the attributes before the
// characters, so a refusal at the character fill leaves the new colours, 0x4E turned to 0x1E, over
// the old text.
TEST(clear_screen, failing_at_the_character_fill_leaves_the_attribute_work_done) {
    fresh_console(80, 25, 0x4E);
    // The last cell, column 79 of row 24, shows both that the attribute fill reached the end and
    // that no character was written.
    memory::screen().cells.back().ch = 'x';
    memory::fail(op::fill_character);
    expect_error<fill_char_error>([] { clear_screen(color_type::BLUE); }, "nt_console:296");
    EXPECT_EQ(memory::attribute(), 0x1E);
    EXPECT_EQ(memory::at(79, 24).attribute, 0x1E);
    EXPECT_EQ(memory::at(79, 24).ch, 'x');
}

TEST(bleep, beeps_and_leaves_the_screen_or_raises_beep_error) {
    fresh_console(80, 25, 0x1E);
    memory::screen().cells[5].ch = 'x';
    // A copy, not a reference, which would follow any change and make the comparisons below
    // compare the screen with itself.
    const model::screen_buffer before = memory::screen();
    bleep();
    EXPECT_EQ(memory::beeps(), 1U);
    EXPECT_EQ(memory::screen().cells[5].ch, 'x');
    EXPECT_EQ(memory::attribute(), before.attribute);
    EXPECT_EQ(memory::cursor(), before.cursor);
    // The armed failure strikes once: the refused beep is not counted, and the next call sounds
    // again.
    memory::fail(op::beep);
    expect_error<beep_error>([] { bleep(); }, "nt_console:309");
    EXPECT_EQ(memory::beeps(), 1U);
    bleep();
    EXPECT_EQ(memory::beeps(), 2U);
}
