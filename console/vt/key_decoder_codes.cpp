// The keyboard decoder's tables of key codes: the cursor, editing, function and keypad keys by their sequences,
// and Alt with a character by the rows of the US keyboard.
#include "key_decoder_codes.hpp"

#include "nt_console.hpp"

#include <array>
#include <string_view>

namespace nt_console::key_decoder::codes {

namespace {
// The Linux console's and VT220's F13-F20, which Shift+F3 to Shift+F10 send there.
constexpr key_codes shifted_function_key(int n) {
    return {extended(key_shift_f1 + n - 1), extended(key_shift_f1 + n - 1), nothing, nothing};
}

// Shift alone changes nothing on the cursor and editing keys; Alt gives the cursor block's own codes.
constexpr key_codes up_key{extended(key_up), extended(key_up), extended(key_control_up), extended(key_alt_eup)};
constexpr key_codes down_key{extended(key_down), extended(key_down), extended(key_control_down),
                             extended(key_alt_edown)};
constexpr key_codes right_key{extended(key_right), extended(key_right), extended(key_control_right),
                              extended(key_alt_eright)};
constexpr key_codes left_key{extended(key_left), extended(key_left), extended(key_control_left),
                             extended(key_alt_eleft)};
constexpr key_codes home_key{extended(key_home), extended(key_home), extended(key_control_home),
                             extended(key_alt_ehome)};
constexpr key_codes end_key{extended(key_end), extended(key_end), extended(key_control_end), extended(key_alt_eend)};
constexpr key_codes insert_key{extended(key_insert), extended(key_insert), extended(key_control_insert),
                               extended(key_alt_einsert)};
constexpr key_codes delete_key{extended(key_delete), extended(key_delete), extended(key_control_delete),
                               extended(key_alt_edelete)};
constexpr key_codes page_up_key{extended(key_pageup), extended(key_pageup), extended(key_control_pageup),
                                extended(key_alt_epageup)};
constexpr key_codes page_down_key{extended(key_pagedown), extended(key_pagedown), extended(key_control_pagedown),
                                  extended(key_alt_epagedown)};
constexpr key_codes center_key{extended(key_center), extended(key_center), extended(key_control_center), nothing};
constexpr key_codes backtab_key{extended(key_backtab), extended(key_backtab), nothing, nothing};

// The keypad in application mode (SS3 forms): the operators and Enter type their characters alone and have
// extended codes with Ctrl and Alt; Ctrl+Enter types a line feed, as on the console.
constexpr key_codes keypad_star{character('*'), character('*'), extended(key_control_kpstar), extended(key_alt_kpstar)};
constexpr key_codes keypad_plus{character('+'), character('+'), extended(key_control_kpplus), extended(key_alt_kpplus)};
constexpr key_codes keypad_minus{character('-'), character('-'), extended(key_control_kpdash),
                                 extended(key_alt_kpminus)};
constexpr key_codes keypad_slash{character('/'), character('/'), extended(key_control_kpslash),
                                 extended(key_alt_kpslash)};
constexpr key_codes keypad_enter{character(13), character(13), character(10), extended(key_alt_enter)};
constexpr key_codes keypad_character(int c) { return {character(c), character(c), nothing, nothing}; }

// Alt+key arrives as ESC and the key's character. Its code is the key's BIOS scan code, so the table follows the
// rows of the US keyboard; the shifted character of a key gives the same code, as Alt+Shift does on the console.
constexpr std::array<std::uint8_t, 128> alt_codes = [] {
    std::array<std::uint8_t, 128> codes{};
    struct key_row {
        std::string_view keys;
        std::string_view shifted;
        int first_code;
    };
    constexpr std::array<key_row, 4> rows{
        key_row{"qwertyuiop[]", "QWERTYUIOP{}", key_alt_q},
        key_row{"asdfghjkl;'`", "ASDFGHJKL:\"~", key_alt_a},
        key_row{"\\zxcvbnm,./", "|ZXCVBNM<>?", key_alt_backslash},
        key_row{"1234567890-=", "!@#$%^&*()_+", key_alt_1},
    };
    for (const key_row& row : rows) {
        for (std::size_t i = 0; i < row.keys.size(); ++i) {
            const auto code = static_cast<std::uint8_t>(row.first_code + static_cast<int>(i));
            codes[static_cast<unsigned char>(row.keys[i])] = code;
            codes[static_cast<unsigned char>(row.shifted[i])] = code;
        }
    }
    codes[8] = key_alt_backspace;  // BS and DEL: both are Backspace
    codes[0x7F] = key_alt_backspace;
    codes[13] = key_alt_return;
    codes[9] = key_alt_tab;
    return codes;
}();
}  // namespace

// Keys by the number of a `CSI n ~` sequence: xterm, VT220, tmux, the Linux console and rxvt (7, 8), and the
// older F1-F4 (11-14).
std::optional<key_codes> numbered_key(int n) {
    switch (n) {
    case 1:
    case 7:
        return home_key;
    case 2:
        return insert_key;
    case 3:
        return delete_key;
    case 4:
    case 8:
        return end_key;
    case 5:
        return page_up_key;
    case 6:
        return page_down_key;
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
        return function_key(n - 10);
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
        return function_key(n - 11);
    case 23:
    case 24:
        return function_key(n - 12);
    case 25:
    case 26:
        return shifted_function_key(n - 22);
    case 28:
    case 29:
        return shifted_function_key(n - 23);
    case 31:
    case 32:
    case 33:
    case 34:
        return shifted_function_key(n - 24);
    default:
        return std::nullopt;
    }
}

// Keys by the final byte of a CSI or SS3 sequence without the tilde.
std::optional<key_codes> lettered_key(int final_byte, bool ss3) {
    switch (final_byte) {
    case 'A':
        return up_key;
    case 'B':
        return down_key;
    case 'C':
        return right_key;
    case 'D':
        return left_key;
    case 'H':
        return home_key;
    case 'F':
        return end_key;
    case 'E':
        return center_key;
    case 'P':
    case 'Q':
    case 'R':
    case 'S':
        return function_key(final_byte - 'P' + 1);
    default:
        break;
    }
    if (!ss3) {
        if (final_byte == 'G') { return center_key; }  // the Linux console's keypad 5
        if (final_byte == 'Z') { return backtab_key; }
        return std::nullopt;
    }
    if (final_byte == 'u') { return center_key; }  // keypad 5 in application mode
    if (final_byte >= 'p' && final_byte <= 'y') { return keypad_character('0' + final_byte - 'p'); }
    switch (final_byte) {
    case 'j':
        return keypad_star;
    case 'k':
        return keypad_plus;
    case 'm':
        return keypad_minus;
    case 'o':
        return keypad_slash;
    case 'M':
        return keypad_enter;
    case 'l':
        return keypad_character(',');
    case 'n':
        return keypad_character('.');
    case 'X':
        return keypad_character('=');
    default:
        return std::nullopt;
    }
}

// xterm's modifier parameter is 1 plus a bit set: 1 Shift, 2 Alt, 4 Ctrl, 8 Meta (which no console key has). With
// several held, Alt counts, else Ctrl, else Shift, as the C runtime reads them. 0 or beyond 16: no key.
keystroke with_modifier(const key_codes& key, int parameter, bool alt_prefix) {
    if (parameter < 1 || parameter > 16) { return nothing; }
    const unsigned held_keys = static_cast<unsigned>(parameter) - 1U;
    if (alt_prefix || (held_keys & 2U) != 0) { return key.alt; }
    if ((held_keys & 4U) != 0) { return key.control; }
    if ((held_keys & 1U) != 0) { return key.shift; }
    return key.plain;
}

std::uint8_t alt_code(int b) { return alt_codes[static_cast<std::size_t>(b)]; }

}  // namespace nt_console::key_decoder::codes
