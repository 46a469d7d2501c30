// The console module over the in-memory console: colours, attributes, cursor, screen, key poll and its errors.
#include "nt_console.hpp"
#include "support.hpp"

#include <functional>

using namespace nt_console;
namespace memory = nt_console::memory;
using memory::op;
using testing_support::expect_error;

namespace {
// A started module on a fresh console of the given size and attribute.
void fresh(std::int16_t columns = 80, std::int16_t rows = 25, std::uint16_t word = 0x07) {
    // The reset comes first so that start() meets the requested size and attribute. Tests that
    // need another output handle cannot use this helper: they set the handle between the two
    // calls.
    memory::reset(columns, rows, word);
    nt_console::start();
}
}  // namespace

// color_value turns a color_type position into the console's number, and attribute_color turns
// that number back. The trip is checked from the colour side only, because it does not hold from
// the number side: number 8 reads as BLACK, which also has number 0.
TEST(colour_tables, map_positions_to_console_numbers_and_back) {
    for (int position = 0; position < color_count; ++position) {
        const auto colour = static_cast<color_type>(position);
        EXPECT_EQ(attribute_color[color_value[static_cast<std::size_t>(position)]], colour) << position;
    }
    EXPECT_EQ(color_value[static_cast<std::size_t>(color_type::LIGHT_BLUE)], 9);
    EXPECT_EQ(attribute_color[8], color_type::BLACK);
}

// The low four bits of the attribute word give the foreground and the next four the background. In
// 0x0087 the 7 reads as GRAY and the 8 as BLACK. In 0x7F0F the high byte 0x7F plays no part, so
// the background comes from the 0 and is BLACK.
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
        fresh(80, 25, c.word);
        EXPECT_EQ(get_foreground(), c.foreground) << std::hex << c.word;
        EXPECT_EQ(get_background(), c.background) << std::hex << c.word;
    }
}

// Setting one colour rewrites its own four bits, keeps the other four and clears bits 8 to 15. For
// 0x8A4E with a BLACK background, the E stays, the 4 becomes 0 and the 8A goes, which leaves
// 0x000E.
TEST(set_colours, replace_one_half_keep_the_other_and_drop_the_high_byte) {
    struct sample {
        std::uint16_t before;
        // True sends the colour to set_foreground, false to set_background.
        bool foreground;
        color_type colour;
        std::uint16_t after;
    };
    for (const sample& c :
         {sample{0x001F, true, color_type::YELLOW, 0x001E}, sample{0x0107, true, color_type::YELLOW, 0x000E},
          sample{0xFF07, true, color_type::YELLOW, 0x000E}, sample{0x000E, false, color_type::BLUE, 0x001E},
          sample{0x8A4E, false, color_type::BLACK, 0x000E}}) {
        fresh(80, 25, c.before);
        if (c.foreground) {
            set_foreground(c.colour);
        } else {
            set_background(c.colour);
        }
        EXPECT_EQ(memory::attribute(), c.after) << std::hex << c.before;
    }
}

TEST(clear_screen, blanks_every_cell_in_the_new_background_and_homes_the_cursor) {
    // 300 rows make 80 * 300 = 24000 cells, far more than the 2000 of an 80 by 25 screen, so a
    // clear that covered only the first 25 rows would show up here.
    fresh(80, 300, 0x5C);
    memory::screen().cursor = {40, 200};
    memory::screen().cells[12345].ch = 'x';
    clear_screen(color_type::BLACK);
    // Only the background half changes: from 0x5C the foreground C stays and the 5 becomes 0 for
    // BLACK.
    EXPECT_EQ(memory::attribute(), 0x0C);
    EXPECT_EQ(memory::cursor(), (backend::coord{0, 0}));
    for (int y = 0; y < 300; ++y) {
        for (int x = 0; x < 80; ++x) {
            // ASSERT rather than EXPECT, so the first bad cell ends the test instead of giving up
            // to 48000 messages.
            ASSERT_EQ(memory::at(x, y).ch, ' ') << x << "," << y;
            ASSERT_EQ(memory::at(x, y).attribute, 0x0C) << x << "," << y;
        }
    }
    // The journal shows how the work was asked for: each fill request must carry the count of the
    // whole buffer, not one row or one screen at a time.
    for (const auto& e : memory::journal()) {
        if (e.what == op::fill_attribute || e.what == op::fill_character) { EXPECT_EQ(e.value, 24000U); }
    }
}

// A position past the buffer is pulled back to its last column and row before the cursor moves:
// 79,24 in a 40 by 20 buffer lands on 39,19, and 32767,32767 in an 80 by 25 buffer lands on 79,24.
// In a larger buffer 79,24 stays as it is.
TEST(goto_xy, limits_to_the_buffer_and_fails_only_when_the_console_refuses) {
    struct sample {
        std::int16_t columns, rows, x, y, expected_x, expected_y;
    };
    for (const sample& c :
         {sample{80, 25, 79, 24, 79, 24}, sample{40, 20, 79, 24, 39, 19}, sample{80, 25, 0, 24, 0, 24},
          sample{120, 50, 79, 24, 79, 24}, sample{80, 25, 32767, 32767, 79, 24}}) {
        fresh(c.columns, c.rows);
        goto_xy(c.x, c.y);
        EXPECT_EQ(memory::cursor(), (backend::coord{c.expected_x, c.expected_y})) << c.columns << "x" << c.rows;
    }
    fresh();
    // The negative column reaches the console unchanged and is refused there, so it raises the
    // same error and message as the forced refusal below.
    expect_error<cursor_pos_error>([] { goto_xy(-1, 3); }, "nt_console:234");  // no lower limit is applied
    fresh();
    memory::fail(op::set_position);
    expect_error<cursor_pos_error>([] { goto_xy(3, 3); }, "nt_console:234");
}

TEST(where, reads_the_cursor_and_refuses_one_beyond_the_80_by_25_screen) {
    // The buffer is larger than 80 by 25 on purpose: 80,25 is then a real position inside it, and
    // the error can come only from the range of the result, 0 to 79 for where_x and 0 to 24 for
    // where_y.
    fresh(100, 30);
    memory::screen().cursor = {79, 24};
    EXPECT_EQ(where_x(), 79);
    EXPECT_EQ(where_y(), 24);
    memory::screen().cursor = {80, 25};
    expect_error<runtime::range_error>([] { (void)where_x(); }, "nt_console:212");
    expect_error<runtime::range_error>([] { (void)where_y(); }, "nt_console:218");
}

TEST(cursor, visible_only_for_flag_1_and_hiding_keeps_the_size) {
    for (const auto& [flag, shown] : {std::pair{1, true}, std::pair{0, false}, std::pair{2, false}}) {
        fresh();
        // The flag is written straight into the record. Going through model::set_cursor_info would
        // not do, since it stores any nonzero flag as 1 and the value 2 would never reach
        // cursor_visible.
        memory::screen().cursor_record.visible = flag;
        EXPECT_EQ(cursor_visible(), shown) << flag;
    }
    fresh();
    // 37 differs from the size 25 that model::reset gives, so a set_cursor that wrote a fixed size
    // instead of the one it had read would be noticed.
    memory::screen().cursor_record.size = 37;
    set_cursor(false);
    EXPECT_FALSE(cursor_visible());
    EXPECT_EQ(memory::cursor_record().size, 37U);
    set_cursor(true);
    EXPECT_TRUE(cursor_visible());
}

// Start-up compares the handle with the invalid value and nothing more. A null handle or a
// redirected output gets through, and the trouble appears at the first step that needs the screen,
// here the buffer query with which clear_screen begins.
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
    // The clear stopped at its first step, so nothing was written and the row still holds its 80
    // blanks.
    EXPECT_EQ(memory::row(0), std::string(80, ' '));
}

TEST(key_available, answers_true_on_every_call_while_a_key_waits) {
    fresh();
    EXPECT_FALSE(key_available());
    // With 0 the key is ready at the very first poll. Polling must not take it, or the second
    // round of the loop would already answer false.
    memory::key_after_polls(0);
    for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(key_available()) << i;
    }
}

// Each console operation that fails raises its error with its site's message; what was done before stays done.
TEST(console_errors, each_refused_step_raises_its_error_with_its_message) {
    // One forced refusal: the call to make, the console step that refuses, which occurrence of
    // that step refuses, and the error name and message that must come out. Operations that share
    // a step's code share its message, as all the buffer queries do with nt_console:176.
    struct sample {
        const char* operation;
        std::function<void()> call;
        op step;
        unsigned nth;
        const char* name;
        const char* message;
    };
    // Shared by the five clear_screen samples, one for each step in the order it runs: query,
    // attribute, attribute fill, character fill, cursor position. A new step in clear_screen that
    // can fail needs its own sample.
    const auto clear = [] { clear_screen(color_type::BLUE); };
    const sample samples[] = {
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
    };
    for (const sample& c : samples) {
        fresh(80, 25, 0x4E);
        // The refusal is armed after start(), so it is met by the call under test and not by
        // start-up.
        memory::fail(c.step, c.nth);
        try {
            c.call();
            // Reached only when the call returned normally. An exception that is not a named_error
            // passes the handler below, and the test framework reports it.
            ADD_FAILURE() << c.operation << ": no error";
        } catch (const runtime::named_error& error) {
            EXPECT_STREQ(error.name, c.name) << c.operation;
            EXPECT_STREQ(error.message, c.message) << c.operation;
        }
    }
}

// clear_screen does not roll back. The attribute and the attribute fill come before the character
// fill, so both already show 0x1E, the old foreground E on BLUE, while the old character is still
// there.
TEST(clear_screen, failing_at_the_character_fill_leaves_the_attribute_work_done) {
    fresh(80, 25, 0x4E);
    // The last cell is used because a fill from the top left reaches it last: its new attribute
    // shows that the attribute fill ran to the end.
    memory::screen().cells.back().ch = 'x';
    memory::fail(op::fill_character);
    expect_error<fill_char_error>([] { clear_screen(color_type::BLUE); }, "nt_console:296");
    EXPECT_EQ(memory::attribute(), 0x1E);
    EXPECT_EQ(memory::at(79, 24).attribute, 0x1E);
    EXPECT_EQ(memory::at(79, 24).ch, 'x');
}

// Extended keys arrive as a prefix and then a code, with either 0 or 224 as the prefix. Turning
// 224 into 0 leaves callers one prefix to test: 224, 72 is read as 0, 72. The change goes by value
// alone, so a 224 in any place becomes 0.
TEST(get_key, passes_codes_and_turns_every_224_into_0) {
    fresh();
    memory::type_keys({0, 59, 224, 72, 'a', 224, 0, 255, 27, 13});
    // The braces around 'a' make it an int, because the list's element type can be deduced only
    // when all its elements have the same type.
    for (const int expected : {0, 59, 0, 72, int{'a'}, 0, 0, 255, 27, 13}) {
        EXPECT_EQ(get_key(), expected);
    }
}

TEST(get_key, refuses_a_key_read_outside_0_to_255) {
    // Cutting these down to a byte would hide them as 255, 0, 44 and 32, all plausible keys.
    // get_key must check the full integer before it hands the value on.
    for (const int raw : {-1, 256, 300, -224}) {
        fresh();
        memory::type_keys({raw, 'a'});
        expect_error<runtime::range_error>([] { (void)get_key(); }, "nt_console:324");
        EXPECT_EQ(get_key(), 'a') << raw;  // nothing retried, nothing lost after it
    }
    fresh();
    memory::type_keys({'a'});
    // This refused read takes nothing from the queue, so 'a' is still first in line afterwards. In
    // the loop above, the bad value itself was taken and 'a' came second.
    memory::fail(op::key_read);
    expect_error<runtime::range_error>([] { (void)get_key(); }, "nt_console:324");
    EXPECT_EQ(get_key(), 'a');
}

TEST(get_key, a_waiting_key_stays_waiting_until_read_and_comes_at_once) {
    fresh();
    memory::type_keys({0, 59});
    for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(key_available()) << i;
    }
    // Drops the entries of the 100 polls, so that the journal positions below count from the next
    // call.
    memory::clear_journal();
    EXPECT_EQ(get_key(), 0);
    EXPECT_TRUE(key_available());  // the extended code is still waiting
    EXPECT_EQ(get_key(), key_f1);
    EXPECT_FALSE(key_available());
    // The four calls above leave one entry each: read, poll, read, poll. That puts the reads at 0
    // and 2, and an extra poll inside get_key would raise the count.
    ASSERT_EQ(memory::journal().size(), 4U);  // one key read each, no waiting in between
    EXPECT_EQ(memory::journal()[0].what, op::key_read);
    EXPECT_EQ(memory::journal()[2].what, op::key_read);

    // The first two polls answer no and the third finds the key.
    memory::key_after_polls(2, 'q');
    EXPECT_FALSE(key_available());
    EXPECT_FALSE(key_available());
    EXPECT_TRUE(key_available());
    EXPECT_EQ(get_key(), 'q');
    EXPECT_FALSE(key_available());
}

TEST(bleep, beeps_and_leaves_the_screen_or_raises_beep_error) {
    fresh(80, 25, 0x1E);
    memory::screen().cells[5].ch = 'x';
    // This has to be a copy. A reference would follow the live screen, and the comparisons below
    // would compare it with itself.
    const model::screen_buffer before = memory::screen();
    bleep();
    EXPECT_EQ(memory::beeps(), 1U);
    EXPECT_EQ(memory::screen().cells[5].ch, 'x');
    EXPECT_EQ(memory::attribute(), before.attribute);
    EXPECT_EQ(memory::cursor(), before.cursor);
    memory::fail(op::beep);
    expect_error<beep_error>([] { bleep(); }, "nt_console:309");
    // A refused beep is not counted, and the forced refusal applies once, so the next bleep
    // succeeds and brings the count to 2.
    EXPECT_EQ(memory::beeps(), 1U);
    bleep();
    EXPECT_EQ(memory::beeps(), 2U);
}

// Every key constant against the BIOS table, in declaration order.
TEST(key_constants, hold_the_142_extended_codes_in_order) {
    // The value keeps the byte type of the constants, and the expected code is written out as a
    // plain number, so the check does not depend on the header's own definitions.
    struct constant {
        const char* name;
        std::uint8_t value;
        int code;
    };
    const constant table[] = {
        {"alt_escape", key_alt_escape, 1},
        {"control_at", key_control_at, 3},
        {"alt_backspace", key_alt_backspace, 14},
        {"backtab", key_backtab, 15},
        {"alt_q", key_alt_q, 16},
        {"alt_w", key_alt_w, 17},
        {"alt_e", key_alt_e, 18},
        {"alt_r", key_alt_r, 19},
        {"alt_t", key_alt_t, 20},
        {"alt_y", key_alt_y, 21},
        {"alt_u", key_alt_u, 22},
        {"alt_i", key_alt_i, 23},
        {"alt_o", key_alt_o, 24},
        {"alt_p", key_alt_p, 25},
        {"alt_lbracket", key_alt_lbracket, 26},
        {"alt_rbracket", key_alt_rbracket, 27},
        {"alt_return", key_alt_return, 28},
        {"alt_a", key_alt_a, 30},
        {"alt_s", key_alt_s, 31},
        {"alt_d", key_alt_d, 32},
        {"alt_f", key_alt_f, 33},
        {"alt_g", key_alt_g, 34},
        {"alt_h", key_alt_h, 35},
        {"alt_j", key_alt_j, 36},
        {"alt_k", key_alt_k, 37},
        {"alt_l", key_alt_l, 38},
        {"alt_semicolon", key_alt_semicolon, 39},
        {"alt_quote", key_alt_quote, 40},
        {"alt_backquote", key_alt_backquote, 41},
        {"alt_backslash", key_alt_backslash, 43},
        {"alt_z", key_alt_z, 44},
        {"alt_x", key_alt_x, 45},
        {"alt_c", key_alt_c, 46},
        {"alt_v", key_alt_v, 47},
        {"alt_b", key_alt_b, 48},
        {"alt_n", key_alt_n, 49},
        {"alt_m", key_alt_m, 50},
        {"alt_comma", key_alt_comma, 51},
        {"alt_period", key_alt_period, 52},
        {"alt_slash", key_alt_slash, 53},
        {"alt_kpstar", key_alt_kpstar, 55},
        {"f1", key_f1, 59},
        {"f2", key_f2, 60},
        {"f3", key_f3, 61},
        {"f4", key_f4, 62},
        {"f5", key_f5, 63},
        {"f6", key_f6, 64},
        {"f7", key_f7, 65},
        {"f8", key_f8, 66},
        {"f9", key_f9, 67},
        {"f10", key_f10, 68},
        {"home", key_home, 71},
        {"up", key_up, 72},
        {"pageup", key_pageup, 73},
        {"alt_kpminus", key_alt_kpminus, 74},
        {"left", key_left, 75},
        {"center", key_center, 76},
        {"right", key_right, 77},
        {"alt_kpplus", key_alt_kpplus, 78},
        {"end", key_end, 79},
        {"down", key_down, 80},
        {"pagedown", key_pagedown, 81},
        {"insert", key_insert, 82},
        {"delete", key_delete, 83},
        {"shift_f1", key_shift_f1, 84},
        {"shift_f2", key_shift_f2, 85},
        {"shift_f3", key_shift_f3, 86},
        {"shift_f4", key_shift_f4, 87},
        {"shift_f5", key_shift_f5, 88},
        {"shift_f6", key_shift_f6, 89},
        {"shift_f7", key_shift_f7, 90},
        {"shift_f8", key_shift_f8, 91},
        {"shift_f9", key_shift_f9, 92},
        {"shift_f10", key_shift_f10, 93},
        {"control_f1", key_control_f1, 94},
        {"control_f2", key_control_f2, 95},
        {"control_f3", key_control_f3, 96},
        {"control_f4", key_control_f4, 97},
        {"control_f5", key_control_f5, 98},
        {"control_f6", key_control_f6, 99},
        {"control_f7", key_control_f7, 100},
        {"control_f8", key_control_f8, 101},
        {"control_f9", key_control_f9, 102},
        {"control_f10", key_control_f10, 103},
        {"alt_f1", key_alt_f1, 104},
        {"alt_f2", key_alt_f2, 105},
        {"alt_f3", key_alt_f3, 106},
        {"alt_f4", key_alt_f4, 107},
        {"alt_f5", key_alt_f5, 108},
        {"alt_f6", key_alt_f6, 109},
        {"alt_f7", key_alt_f7, 110},
        {"alt_f8", key_alt_f8, 111},
        {"alt_f9", key_alt_f9, 112},
        {"alt_f10", key_alt_f10, 113},
        {"control_left", key_control_left, 115},
        {"control_right", key_control_right, 116},
        {"control_end", key_control_end, 117},
        {"control_pagedown", key_control_pagedown, 118},
        {"control_home", key_control_home, 119},
        {"alt_1", key_alt_1, 120},
        {"alt_2", key_alt_2, 121},
        {"alt_3", key_alt_3, 122},
        {"alt_4", key_alt_4, 123},
        {"alt_5", key_alt_5, 124},
        {"alt_6", key_alt_6, 125},
        {"alt_7", key_alt_7, 126},
        {"alt_8", key_alt_8, 127},
        {"alt_9", key_alt_9, 128},
        {"alt_0", key_alt_0, 129},
        {"alt_dash", key_alt_dash, 130},
        {"alt_equals", key_alt_equals, 131},
        {"control_pageup", key_control_pageup, 132},
        {"f11", key_f11, 133},
        {"f12", key_f12, 134},
        {"shift_f11", key_shift_f11, 135},
        {"shift_f12", key_shift_f12, 136},
        {"control_f11", key_control_f11, 137},
        {"control_f12", key_control_f12, 138},
        {"alt_f11", key_alt_f11, 139},
        {"alt_f12", key_alt_f12, 140},
        {"control_up", key_control_up, 141},
        {"control_kpdash", key_control_kpdash, 142},
        {"control_center", key_control_center, 143},
        {"control_kpplus", key_control_kpplus, 144},
        {"control_down", key_control_down, 145},
        {"control_insert", key_control_insert, 146},
        {"control_delete", key_control_delete, 147},
        {"control_kpslash", key_control_kpslash, 149},
        {"control_kpstar", key_control_kpstar, 150},
        {"alt_ehome", key_alt_ehome, 151},
        {"alt_eup", key_alt_eup, 152},
        {"alt_epageup", key_alt_epageup, 153},
        {"alt_eleft", key_alt_eleft, 155},
        {"alt_eright", key_alt_eright, 157},
        {"alt_eend", key_alt_eend, 159},
        {"alt_edown", key_alt_edown, 160},
        {"alt_epagedown", key_alt_epagedown, 161},
        {"alt_einsert", key_alt_einsert, 162},
        {"alt_edelete", key_alt_edelete, 163},
        {"alt_kpslash", key_alt_kpslash, 164},
        {"alt_tab", key_alt_tab, 165},
        {"alt_enter", key_alt_enter, 166},
    };
    // Catches a row lost from or added to the table. A constant added to the header alone is not
    // noticed here, so it needs a row and a new count.
    ASSERT_EQ(std::size(table), 142U);
    // Starting from 0 makes the first code at least 1. Code 0 must stay free because it is the
    // prefix get_key returns before an extended code.
    int previous = 0;
    for (const constant& c : table) {
        EXPECT_EQ(c.value, c.code) << c.name;
        // Strictly greater also rules out duplicates, while gaps are allowed, such as 1 to 3 or 53
        // to 55.
        EXPECT_GT(c.code, previous) << c.name;  // increasing: the declaration order is the code order
        // get_key turns 224 into 0, so a key constant with that value could never match what it
        // returns.
        EXPECT_NE(c.code, 224) << c.name;
        previous = c.code;
    }
    EXPECT_EQ(previous, 166);
}
