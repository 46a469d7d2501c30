// The console layer: the screen buffer behind standard output, its colours and cursor, the keyboard and the beep.
// Every operation asks the console afresh and raises one of the named errors below when the console refuses.
#pragma once

#include "named_error.hpp"

#include <array>
#include <cstdint>

namespace nt_console {

// The 15 colours, by position 0..14; held in one byte.
enum class color_type : std::uint8_t {
    BLACK,
    BLUE,
    GREEN,
    CYAN,
    RED,
    MAGENTA,
    BROWN,
    GRAY,
    LIGHT_BLUE,
    LIGHT_GREEN,
    LIGHT_CYAN,
    LIGHT_RED,
    LIGHT_MAGENTA,
    YELLOW,
    WHITE,
};
inline constexpr int color_count = 15;

// Console colour number of each colour, by position: bits 1 blue, 2 green, 4 red, 8 intensity.
inline constexpr std::array<std::uint8_t, color_count> color_value{0, 1, 2, 3, 4, 5, 6, 7, 9, 10, 11, 12, 13, 14, 15};

// Colour read back from each console colour number; 8 (intensity alone) reads as BLACK.
inline constexpr std::array<color_type, 16> attribute_color{
    color_type::BLACK,     color_type::BLUE,          color_type::GREEN,       color_type::CYAN,
    color_type::RED,       color_type::MAGENTA,       color_type::BROWN,       color_type::GRAY,
    color_type::BLACK,     color_type::LIGHT_BLUE,    color_type::LIGHT_GREEN, color_type::LIGHT_CYAN,
    color_type::LIGHT_RED, color_type::LIGHT_MAGENTA, color_type::YELLOW,      color_type::WHITE,
};

// The console's attribute word: foreground number in bits 0-3, background in bits 4-7.
using attribute = std::uint16_t;

// Cell positions of the 80 by 25 screen, from 0 at the top-left: columns 0..79, rows 0..24.
using x_pos = std::int16_t;
using y_pos = std::int16_t;
inline constexpr int x_last = 79;
inline constexpr int y_last = 24;

// The module's ten errors, in their declared order.
struct beep_error : runtime::named_error {
    explicit beep_error(const char* site) noexcept : named_error{"NT_CONSOLE.BEEP_ERROR", site} {}
};
struct fill_char_error : runtime::named_error {
    explicit fill_char_error(const char* site) noexcept : named_error{"NT_CONSOLE.FILL_CHAR_ERROR", site} {}
};
struct cursor_get_error : runtime::named_error {
    explicit cursor_get_error(const char* site) noexcept : named_error{"NT_CONSOLE.CURSOR_GET_ERROR", site} {}
};
struct cursor_set_error : runtime::named_error {
    explicit cursor_set_error(const char* site) noexcept : named_error{"NT_CONSOLE.CURSOR_SET_ERROR", site} {}
};
struct cursor_pos_error : runtime::named_error {
    explicit cursor_pos_error(const char* site) noexcept : named_error{"NT_CONSOLE.CURSOR_POS_ERROR", site} {}
};
struct buffer_info_error : runtime::named_error {
    explicit buffer_info_error(const char* site) noexcept : named_error{"NT_CONSOLE.BUFFER_INFO_ERROR", site} {}
};
struct set_attribute_error : runtime::named_error {
    explicit set_attribute_error(const char* site) noexcept : named_error{"NT_CONSOLE.SET_ATTRIBUTE_ERROR", site} {}
};
struct invalid_handle_error : runtime::named_error {
    explicit invalid_handle_error(const char* site) noexcept : named_error{"NT_CONSOLE.INVALID_HANDLE_ERROR", site} {}
};
struct fill_attribute_error : runtime::named_error {
    explicit fill_attribute_error(const char* site) noexcept : named_error{"NT_CONSOLE.FILL_ATTRIBUTE_ERROR", site} {}
};
struct cursor_position_error : runtime::named_error {
    explicit cursor_position_error(const char* site) noexcept : named_error{"NT_CONSOLE.CURSOR_POSITION_ERROR", site} {}
};

// The extended keys: the second code get_key returns after the marker 0, as the PC BIOS numbers the keys that type
// no character. kp: a numeric keypad key (kpminus and kpdash both its minus); center: keypad 5 with Num Lock off;
// alt_e: a key of the separate cursor block, which has codes of its own with Alt; backtab: Shift+Tab; control_at:
// Ctrl+2, which types NUL; return: the main Enter, enter: the keypad's; dash: the main minus key. In code order;
// no key has 0 or 224, and Ctrl+Print Screen (114) and Ctrl+Tab (148) have no name.
// Alt+Esc, Ctrl+2 (at sign), Alt+Backspace, Shift+Tab.
inline constexpr std::uint8_t key_alt_escape = 1;
inline constexpr std::uint8_t key_control_at = 3;
inline constexpr std::uint8_t key_alt_backspace = 14;
inline constexpr std::uint8_t key_backtab = 15;
// Alt with the upper letter row, its brackets, and the main Enter.
inline constexpr std::uint8_t key_alt_q = 16;
inline constexpr std::uint8_t key_alt_w = 17;
inline constexpr std::uint8_t key_alt_e = 18;
inline constexpr std::uint8_t key_alt_r = 19;
inline constexpr std::uint8_t key_alt_t = 20;
inline constexpr std::uint8_t key_alt_y = 21;
inline constexpr std::uint8_t key_alt_u = 22;
inline constexpr std::uint8_t key_alt_i = 23;
inline constexpr std::uint8_t key_alt_o = 24;
inline constexpr std::uint8_t key_alt_p = 25;
inline constexpr std::uint8_t key_alt_lbracket = 26;
inline constexpr std::uint8_t key_alt_rbracket = 27;
inline constexpr std::uint8_t key_alt_return = 28;
// Alt with the middle letter row and its punctuation.
inline constexpr std::uint8_t key_alt_a = 30;
inline constexpr std::uint8_t key_alt_s = 31;
inline constexpr std::uint8_t key_alt_d = 32;
inline constexpr std::uint8_t key_alt_f = 33;
inline constexpr std::uint8_t key_alt_g = 34;
inline constexpr std::uint8_t key_alt_h = 35;
inline constexpr std::uint8_t key_alt_j = 36;
inline constexpr std::uint8_t key_alt_k = 37;
inline constexpr std::uint8_t key_alt_l = 38;
inline constexpr std::uint8_t key_alt_semicolon = 39;
inline constexpr std::uint8_t key_alt_quote = 40;
inline constexpr std::uint8_t key_alt_backquote = 41;
inline constexpr std::uint8_t key_alt_backslash = 43;
// Alt with the lower letter row and its punctuation; Alt with the keypad's asterisk key.
inline constexpr std::uint8_t key_alt_z = 44;
inline constexpr std::uint8_t key_alt_x = 45;
inline constexpr std::uint8_t key_alt_c = 46;
inline constexpr std::uint8_t key_alt_v = 47;
inline constexpr std::uint8_t key_alt_b = 48;
inline constexpr std::uint8_t key_alt_n = 49;
inline constexpr std::uint8_t key_alt_m = 50;
inline constexpr std::uint8_t key_alt_comma = 51;
inline constexpr std::uint8_t key_alt_period = 52;
inline constexpr std::uint8_t key_alt_slash = 53;
inline constexpr std::uint8_t key_alt_kpstar = 55;
// F1 to F10.
inline constexpr std::uint8_t key_f1 = 59;
inline constexpr std::uint8_t key_f2 = 60;
inline constexpr std::uint8_t key_f3 = 61;
inline constexpr std::uint8_t key_f4 = 62;
inline constexpr std::uint8_t key_f5 = 63;
inline constexpr std::uint8_t key_f6 = 64;
inline constexpr std::uint8_t key_f7 = 65;
inline constexpr std::uint8_t key_f8 = 66;
inline constexpr std::uint8_t key_f9 = 67;
inline constexpr std::uint8_t key_f10 = 68;
// Cursor and editing keys; Alt with keypad minus and plus.
inline constexpr std::uint8_t key_home = 71;
inline constexpr std::uint8_t key_up = 72;
inline constexpr std::uint8_t key_pageup = 73;
inline constexpr std::uint8_t key_alt_kpminus = 74;
inline constexpr std::uint8_t key_left = 75;
inline constexpr std::uint8_t key_center = 76;
inline constexpr std::uint8_t key_right = 77;
inline constexpr std::uint8_t key_alt_kpplus = 78;
inline constexpr std::uint8_t key_end = 79;
inline constexpr std::uint8_t key_down = 80;
inline constexpr std::uint8_t key_pagedown = 81;
inline constexpr std::uint8_t key_insert = 82;
inline constexpr std::uint8_t key_delete = 83;
// Shift+F1 to Shift+F10.
inline constexpr std::uint8_t key_shift_f1 = 84;
inline constexpr std::uint8_t key_shift_f2 = 85;
inline constexpr std::uint8_t key_shift_f3 = 86;
inline constexpr std::uint8_t key_shift_f4 = 87;
inline constexpr std::uint8_t key_shift_f5 = 88;
inline constexpr std::uint8_t key_shift_f6 = 89;
inline constexpr std::uint8_t key_shift_f7 = 90;
inline constexpr std::uint8_t key_shift_f8 = 91;
inline constexpr std::uint8_t key_shift_f9 = 92;
inline constexpr std::uint8_t key_shift_f10 = 93;
// Ctrl+F1 to Ctrl+F10.
inline constexpr std::uint8_t key_control_f1 = 94;
inline constexpr std::uint8_t key_control_f2 = 95;
inline constexpr std::uint8_t key_control_f3 = 96;
inline constexpr std::uint8_t key_control_f4 = 97;
inline constexpr std::uint8_t key_control_f5 = 98;
inline constexpr std::uint8_t key_control_f6 = 99;
inline constexpr std::uint8_t key_control_f7 = 100;
inline constexpr std::uint8_t key_control_f8 = 101;
inline constexpr std::uint8_t key_control_f9 = 102;
inline constexpr std::uint8_t key_control_f10 = 103;
// Alt+F1 to Alt+F10.
inline constexpr std::uint8_t key_alt_f1 = 104;
inline constexpr std::uint8_t key_alt_f2 = 105;
inline constexpr std::uint8_t key_alt_f3 = 106;
inline constexpr std::uint8_t key_alt_f4 = 107;
inline constexpr std::uint8_t key_alt_f5 = 108;
inline constexpr std::uint8_t key_alt_f6 = 109;
inline constexpr std::uint8_t key_alt_f7 = 110;
inline constexpr std::uint8_t key_alt_f8 = 111;
inline constexpr std::uint8_t key_alt_f9 = 112;
inline constexpr std::uint8_t key_alt_f10 = 113;
// Ctrl with Left, Right, End, Page Down, Home.
inline constexpr std::uint8_t key_control_left = 115;
inline constexpr std::uint8_t key_control_right = 116;
inline constexpr std::uint8_t key_control_end = 117;
inline constexpr std::uint8_t key_control_pagedown = 118;
inline constexpr std::uint8_t key_control_home = 119;
// Alt with the digit row, minus and equals sign; Ctrl+Page Up.
inline constexpr std::uint8_t key_alt_1 = 120;
inline constexpr std::uint8_t key_alt_2 = 121;
inline constexpr std::uint8_t key_alt_3 = 122;
inline constexpr std::uint8_t key_alt_4 = 123;
inline constexpr std::uint8_t key_alt_5 = 124;
inline constexpr std::uint8_t key_alt_6 = 125;
inline constexpr std::uint8_t key_alt_7 = 126;
inline constexpr std::uint8_t key_alt_8 = 127;
inline constexpr std::uint8_t key_alt_9 = 128;
inline constexpr std::uint8_t key_alt_0 = 129;
inline constexpr std::uint8_t key_alt_dash = 130;
inline constexpr std::uint8_t key_alt_equals = 131;
inline constexpr std::uint8_t key_control_pageup = 132;
// F11 and F12, alone and with Shift, Ctrl, Alt.
inline constexpr std::uint8_t key_f11 = 133;
inline constexpr std::uint8_t key_f12 = 134;
inline constexpr std::uint8_t key_shift_f11 = 135;
inline constexpr std::uint8_t key_shift_f12 = 136;
inline constexpr std::uint8_t key_control_f11 = 137;
inline constexpr std::uint8_t key_control_f12 = 138;
inline constexpr std::uint8_t key_alt_f11 = 139;
inline constexpr std::uint8_t key_alt_f12 = 140;
// Ctrl with keypad and cursor keys.
inline constexpr std::uint8_t key_control_up = 141;
inline constexpr std::uint8_t key_control_kpdash = 142;
inline constexpr std::uint8_t key_control_center = 143;
inline constexpr std::uint8_t key_control_kpplus = 144;
inline constexpr std::uint8_t key_control_down = 145;
inline constexpr std::uint8_t key_control_insert = 146;
inline constexpr std::uint8_t key_control_delete = 147;
inline constexpr std::uint8_t key_control_kpslash = 149;
inline constexpr std::uint8_t key_control_kpstar = 150;
// Alt with the keys of the separate cursor block (the e keys); Alt with keypad slash, Tab and keypad Enter.
inline constexpr std::uint8_t key_alt_ehome = 151;
inline constexpr std::uint8_t key_alt_eup = 152;
inline constexpr std::uint8_t key_alt_epageup = 153;
inline constexpr std::uint8_t key_alt_eleft = 155;
inline constexpr std::uint8_t key_alt_eright = 157;
inline constexpr std::uint8_t key_alt_eend = 159;
inline constexpr std::uint8_t key_alt_edown = 160;
inline constexpr std::uint8_t key_alt_epagedown = 161;
inline constexpr std::uint8_t key_alt_einsert = 162;
inline constexpr std::uint8_t key_alt_edelete = 163;
inline constexpr std::uint8_t key_alt_kpslash = 164;
inline constexpr std::uint8_t key_alt_tab = 165;
inline constexpr std::uint8_t key_alt_enter = 166;

// Module start-up, once, before the main procedure: obtains the handle of the screen buffer behind standard
// output. Changes nothing on the screen. Raises invalid_handle_error ("nt_console:344") for the invalid handle.
void start();

// True when the cursor is shown. Raises cursor_get_error ("nt_console:188").
bool cursor_visible();

// Shows or hides the cursor, keeping its size. Raises cursor_get_error ("nt_console:197"), cursor_set_error
// ("nt_console:205").
void set_cursor(bool visible);

// Cursor column and row. Raise buffer_info_error ("nt_console:176"), or a range error ("nt_console:212",
// "nt_console:218") for a cursor beyond column 79 or row 24 of a larger buffer.
x_pos where_x();
y_pos where_y();

// Moves the cursor to (x, y), each limited to the buffer's last column and row first. Raises buffer_info_error
// ("nt_console:176"), cursor_pos_error ("nt_console:234").
void goto_xy(x_pos x, y_pos y);

// Foreground and background of the current attribute. Raise buffer_info_error ("nt_console:176").
color_type get_foreground();
color_type get_background();

// Replace one half of the current attribute, keep the other, clear the high byte; cells already written keep
// theirs. Raise buffer_info_error ("nt_console:176"), set_attribute_error ("nt_console:261", "nt_console:272").
void set_foreground(color_type colour);
void set_background(color_type colour);

// Fills every cell of the whole buffer with a space in the given background and the current foreground, makes
// that the current attribute and puts the cursor at (0, 0). Raises buffer_info_error ("nt_console:176"),
// set_attribute_error ("nt_console:290"), fill_attribute_error ("nt_console:293"), fill_char_error
// ("nt_console:296"), cursor_position_error ("nt_console:299").
void clear_screen(color_type background);

// True when a keystroke waits; never waits, never takes the keystroke, never fails.
bool key_available();

// Waits for one keystroke and takes it: a character as its code, an extended key as 0 and, on the next call, its
// extended code (the key_ constants). The marker 224 becomes 0, so does a typed character with code 224. Keeps no
// record of a marker it returned: the code waits in the console. Raises a range error ("nt_console:324") for a
// key read outside 0..255.
std::uint8_t get_key();

// Requests the system's simple beep and returns without waiting for it; changes nothing on the screen. Raises
// beep_error ("nt_console:309") when the beep fails.
void bleep();

}  // namespace nt_console
