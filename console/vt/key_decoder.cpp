// The keyboard decoder: single bytes, UTF-8, Alt as a leading ESC, and the CSI and SS3 sequences of function,
// cursor, editing and keypad keys with xterm's modifier parameter, to the codes of the console's key read. The
// sequences are scanned, and their forms told from answers, by the scanner the answers' classifier shares.
#include "key_decoder.hpp"

#include "cp437.hpp"
#include "nt_console.hpp"
#include "sequences.hpp"

#include <array>
#include <optional>
#include <string_view>

namespace nt_console::key_decoder {

namespace {
constexpr int esc = 0x1B;
constexpr int del = 0x7F;

int held = no_byte;  // taken to find where the last keystroke ended; the first byte of the next

constexpr keystroke nothing{kind::nothing, 0};
constexpr keystroke end_of_input{kind::end, 0};
constexpr keystroke character(int code) { return {kind::character, static_cast<std::uint8_t>(code)}; }
constexpr keystroke extended(int code) { return {kind::extended, static_cast<std::uint8_t>(code)}; }

int take(wait how) {
    if (held != no_byte) {
        const int b = held;
        held = no_byte;
        return b;
    }
    return next_byte(how);
}

void hold(int b) { held = b; }

// What may stand inside an ESC sequence: parameters 0x30-0x3F, intermediates 0x20-0x2F, finals 0x40-0x7E. Any
// other byte (a control, DEL, beyond ASCII) is not part of the sequence but the start of the next keystroke.
bool sequence_byte(int b) { return b >= 0x20 && b <= 0x7E; }

// A key's codes alone and with Shift, Ctrl or Alt held; `nothing` where the console gives none.
struct key_codes {
    keystroke plain;
    keystroke shift;
    keystroke control;
    keystroke alt;
};

// F1..F12: F1-F10 are four runs of ten codes, F11 and F12 pairs of their own.
constexpr key_codes function_key(int n) {
    if (n <= 10) {
        const int i = n - 1;
        return {extended(key_f1 + i), extended(key_shift_f1 + i), extended(key_control_f1 + i),
                extended(key_alt_f1 + i)};
    }
    const int i = n - 11;
    return {extended(key_f11 + i), extended(key_shift_f11 + i), extended(key_control_f11 + i),
            extended(key_alt_f11 + i)};
}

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

// A sequence's body from its first byte `b` up to its final byte, through the scanner the answers' classifier shares.
sequences::sequence read_sequence(int b, sequences::introducer lead) {
    sequences::sequence s;
    s.lead = lead;
    for (;;) {
        if (b == no_byte) { return s; }  // truncated: what came is taken, the rest never will be
        const sequences::step taken = sequences::scan(s, b);
        if (taken == sequences::step::broken) {
            hold(b);
            return s;
        }
        if (taken == sequences::step::ended) { return s; }
        b = take(wait::timed);
    }
}

// Whether a whole sequence can be a key at all: the shared table's, and none of ours has a private marker or an odd
// shape.
bool key_form(const sequences::sequence& s) {
    return s.final_byte != no_byte && !s.odd && s.marker == 0 && sequences::meaning_of(s) == sequences::meaning::key;
}

// Keys with a letter final take no parameter, `1;m`, or the older form with the modifier alone (`ESC O 5 P`).
int lettered_modifier(const sequences::sequence& s) {
    if (s.count == 0) { return 1; }
    if (s.count == 1) { return s.values[0] == 0 ? 1 : s.values[0]; }
    if (s.values[0] > 1) { return 0; }
    return s.values[1] == 0 ? 1 : s.values[1];
}

keystroke lettered(const sequences::sequence& s, bool ss3, bool alt_prefix) {
    const std::optional<key_codes> key = lettered_key(s.final_byte, ss3);
    if (!key) { return nothing; }
    return with_modifier(*key, lettered_modifier(s), alt_prefix);
}

// ESC [ [ and one more byte: the Linux console's F1-F5.
keystroke linux_function_key(bool alt_prefix) {
    const int b = take(wait::timed);
    if (b != no_byte && !sequence_byte(b)) {
        hold(b);
        return nothing;
    }
    if (b < 'A' || b > 'E') { return nothing; }
    return with_modifier(function_key(b - 'A' + 1), 1, alt_prefix);
}

// After ESC [. Nothing (or a byte no sequence has) after it: Alt+[.
keystroke csi(bool alt_prefix) {
    const int b = take(wait::timed);
    if (b == '[') { return linux_function_key(alt_prefix); }
    if (b == no_byte || !sequence_byte(b)) {
        if (b != no_byte) { hold(b); }
        return extended(key_alt_lbracket);
    }
    const sequences::sequence s = read_sequence(b, sequences::introducer::csi);
    if (!key_form(s)) { return nothing; }
    if (s.final_byte != '~') { return lettered(s, false, alt_prefix); }
    const std::optional<key_codes> key = numbered_key(s.values[0]);
    if (!key || s.count == 0) { return nothing; }
    const int modifier = s.count == 1 || s.values[1] == 0 ? 1 : s.values[1];
    return with_modifier(*key, modifier, alt_prefix);
}

// After ESC O. Nothing (or a byte no sequence has) after it: Alt+O.
keystroke ss3(bool alt_prefix) {
    const int b = take(wait::timed);
    if (b == no_byte || !sequence_byte(b)) {
        if (b != no_byte) { hold(b); }
        return extended(key_alt_o);
    }
    const sequences::sequence s = read_sequence(b, sequences::introducer::ss3);
    if (!key_form(s)) { return nothing; }
    return lettered(s, true, alt_prefix);
}

// One character in UTF-8 from its first byte, as its code page 437 byte. Malformed forms (stray continuation
// bytes, overlong forms, surrogates, beyond U+10FFFF) and characters code page 437 lacks give nothing.
keystroke utf8(int lead) {
    int length = 0;
    int low = 0x80;  // the range of the first continuation byte, narrower after some leads
    int high = 0xBF;
    char32_t code_point = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 1;
        code_point = static_cast<char32_t>(lead & 0x1F);
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 2;
        code_point = static_cast<char32_t>(lead & 0x0F);
        low = lead == 0xE0 ? 0xA0 : low;
        high = lead == 0xED ? 0x9F : high;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 3;
        code_point = static_cast<char32_t>(lead & 0x07);
        low = lead == 0xF0 ? 0x90 : low;
        high = lead == 0xF4 ? 0x8F : high;
    } else {
        return nothing;
    }
    for (int i = 0; i < length; ++i) {
        const int b = take(wait::timed);
        if (b == no_byte) { return nothing; }
        if (b < 0x80 || b > 0xBF) {
            hold(b);  // the character broke off: this byte begins the next keystroke
            return nothing;
        }
        if (b < low || b > high) { return nothing; }
        code_point = (code_point << 6U) | static_cast<char32_t>(b & 0x3F);
        low = 0x80;
        high = 0xBF;
    }
    const int code = cp437::from_unicode(code_point);
    return code < 0 ? nothing : character(code);
}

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
            codes[static_cast<std::size_t>(row.keys[i])] = code;
            codes[static_cast<std::size_t>(row.shifted[i])] = code;
        }
    }
    codes[8] = key_alt_backspace;  // BS and DEL: both are Backspace
    codes[del] = key_alt_backspace;
    codes[13] = key_alt_return;
    codes[9] = key_alt_tab;
    return codes;
}();

keystroke alt_key(int b) {
    if (b >= 0x80) {
        (void)utf8(b);  // taken whole: no character beyond ASCII has an Alt code
        return nothing;
    }
    const std::uint8_t code = alt_codes[static_cast<std::size_t>(b)];
    return code == 0 ? nothing : extended(code);
}

// ESC ESC: Alt+Esc, or Alt given as a leading ESC before a sequence.
keystroke after_two_escapes() {
    const int b = take(wait::timed);
    if (b == '[') { return csi(true); }
    if (b == 'O') { return ss3(true); }
    if (b != no_byte) { hold(b); }
    return extended(key_alt_escape);
}

keystroke after_escape() {
    const int b = take(wait::timed);
    if (b == no_byte) { return character(esc); }  // nothing followed in time: the Esc key itself
    if (b == '[') { return csi(false); }
    if (b == 'O') { return ss3(false); }
    if (b == esc) { return after_two_escapes(); }
    return alt_key(b);
}
}  // namespace

keystroke decode() {
    const int b = take(wait::blocking);
    if (b == no_byte) { return end_of_input; }
    if (b == esc) { return after_escape(); }
    if (b == 0) { return extended(key_control_at); }  // NUL: Ctrl+2
    if (b == del) { return character(8); }            // Backspace: the console's 8
    if (b < 0x80) { return character(b); }
    return utf8(b);
}

bool holding() { return held != no_byte; }

}  // namespace nt_console::key_decoder
