// The console layer: the screen buffer behind standard output, its colours, cursor and keyboard poll.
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

}  // namespace nt_console
