// The console module's keys over the in-memory console: the key poll, the key read and its errors, and the key
// constants.
#include "nt_console.hpp"
#include "support.hpp"

#include <array>
#include <iterator>

using namespace nt_console;
namespace memory = nt_console::memory;
using memory::op;
using testing_support::expect_error;
using testing_support::fresh_console;

// A poll must not use up the key it reports: the saver's frame loop stops at the first true and
// leaves the key for whatever reads the console next. A hundred polls in a row would show a poll
// that swallowed the key, since a later answer would turn false.
TEST(key_available, answers_true_on_every_call_while_a_key_waits) {
    fresh_console();
    EXPECT_FALSE(key_available());
    // A count of 0 makes the key wait from the very next poll; with a count of 2, as in a later
    // test, two polls still answer false first.
    memory::key_after_polls(0);
    for (int i = 0; i < 100; ++i) {
        // ASSERT rather than EXPECT, so a lost key ends the test at the first bad poll instead of
        // reporting each one that follows.
        ASSERT_TRUE(key_available()) << i;
    }
}

// Extended keys arrive as two codes, a prefix of 0 or 224 and then the key's own code. get_key
// folds both prefixes into 0, so 224, 72 comes out as 0, 72 and a caller has one prefix to test
// for. The replacement looks at the single code and not at what came before it: 224, 0 gives 0, 0.
// The neighbours 0 and 255, the ends of the range, pass unchanged.
TEST(get_key, passes_codes_and_turns_every_224_into_0) {
    fresh_console();
    memory::type_keys({0, 59, 224, 72, 'a', 224, 0, 255, 27, 13});
    // The list must have one element type for the loop to deduce it, hence int{'a'} in place of a
    // plain character. It has one result for each typed code, so no code is dropped or merged.
    for (const int expected : {0, 59, 0, 72, int{'a'}, 0, 0, 255, 27, 13}) {
        EXPECT_EQ(get_key(), expected);
    }
}

// The raw value must be checked before it is narrowed to a byte. Cut to eight bits, -1 would pass
// as 255, 256 as 0 and 300 as 44, and each would look like a real key. -224 shows that the 224
// rule does not apply to the negated number either.
TEST(get_key, refuses_a_key_read_outside_0_to_255) {
    for (const int raw : {-1, 256, 300, -224}) {
        fresh_console();
        memory::type_keys({raw, 'a'});
        expect_error<runtime::range_error>([] { (void)get_key(); }, "nt_console:324");
        EXPECT_EQ(get_key(), 'a') << raw;  // nothing retried, nothing lost after it
    }
    // A read that the console itself fails ends in the same range error at the same site as a bad
    // value. The failed read does not take the key, and the failure armed here strikes once, so
    // the second get_key receives 'a'.
    fresh_console();
    memory::type_keys({'a'});
    memory::fail(op::key_read);
    expect_error<runtime::range_error>([] { (void)get_key(); }, "nt_console:324");
    EXPECT_EQ(get_key(), 'a');
}

// Covers polls and reads mixed on one two-code key. Reading the prefix must leave the second code
// waiting, because callers fetch the two halves with separate get_key calls.
TEST(get_key, a_waiting_key_stays_waiting_until_read_and_comes_at_once) {
    fresh_console();
    memory::type_keys({0, 59});
    for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(key_available()) << i;
    }
    // Drops the entries of the hundred polls, so that the size and the indexes checked below count
    // from the first get_key.
    memory::clear_journal();
    EXPECT_EQ(get_key(), 0);
    EXPECT_TRUE(key_available());  // the extended code is still waiting
    EXPECT_EQ(get_key(), key_f1);
    EXPECT_FALSE(key_available());
    // Four calls, four entries: reads at 0 and 2, with the two key_available polls after them at 1
    // and 3. A get_key that polled before reading would add entries and shift the second read away
    // from index 2.
    ASSERT_EQ(memory::journal().size(), 4U);  // one key read each, no waiting in between
    EXPECT_EQ(memory::journal()[0].what, op::key_read);
    EXPECT_EQ(memory::journal()[2].what, op::key_read);

    // Here the key turns up late: the first two polls find nothing and the third finds 'q'. Once
    // it is read, polling answers false again.
    memory::key_after_polls(2, 'q');
    EXPECT_FALSE(key_available());
    EXPECT_FALSE(key_available());
    EXPECT_TRUE(key_available());
    EXPECT_EQ(get_key(), 'q');
    EXPECT_FALSE(key_available());
}

// Every key constant against the BIOS table, in declaration order.
TEST(key_constants, hold_the_142_extended_codes_in_order) {
    // The name serves only to label a failing row. The expected code is an int next to the
    // constant's byte, so the two are compared as whole numbers.
    struct constant {
        const char* name;
        std::uint8_t value;
        int code;
    };
    const auto table = std::to_array<constant>({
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
    });
    // The array takes its length from its rows, so a row lost or added in an edit shows up only in
    // this count. The codes run from 1 to 166 with 24 numbers unused, such as 2, 29 and 42, so the
    // count cannot be read off the last code.
    ASSERT_EQ(std::size(table), 142U);
    // Starting at 0 makes the first comparison also demand a code above 0, the value that get_key
    // gives for a prefix.
    int previous = 0;
    for (const constant& c : table) {
        EXPECT_EQ(c.value, c.code) << c.name;
        EXPECT_GT(c.code, previous) << c.name;  // increasing: the declaration order is the code order
        // get_key turns every 224 into 0, so a constant with that value could never match what it
        // returns.
        EXPECT_NE(c.code, 224) << c.name;
        previous = c.code;
    }
    EXPECT_EQ(previous, 166);
}
