// The keyboard decoder's tables: what the console's key read gives for each key of a CSI or SS3 sequence, alone and
// with Shift, Ctrl or Alt, and for Alt with a character. Shared by the decoder's files alone.
#pragma once

#include "key_decoder.hpp"
#include "nt_console.hpp"

#include <cstdint>
#include <optional>

namespace nt_console::key_decoder::codes {

constexpr keystroke nothing{kind::nothing, 0};
constexpr keystroke character(int code) { return {kind::character, static_cast<std::uint8_t>(code)}; }
constexpr keystroke extended(int code) { return {kind::extended, static_cast<std::uint8_t>(code)}; }

// A key's codes alone and with Shift, Ctrl or Alt held; `nothing` where the console gives none.
struct key_codes {
    keystroke plain;
    keystroke shift;
    keystroke control;
    keystroke alt;
};

// F1..F12: F1-F10 are four runs of ten codes, F11 and F12 pairs of their own.
inline constexpr key_codes function_key(int n) {
    if (n <= 10) {
        const int i = n - 1;
        return {extended(key_f1 + i), extended(key_shift_f1 + i), extended(key_control_f1 + i),
                extended(key_alt_f1 + i)};
    }
    const int i = n - 11;
    return {extended(key_f11 + i), extended(key_shift_f11 + i), extended(key_control_f11 + i),
            extended(key_alt_f11 + i)};
}

// Keys by the number of a `CSI n ~` sequence; by the final byte of a CSI or SS3 sequence without the tilde.
std::optional<key_codes> numbered_key(int n);
std::optional<key_codes> lettered_key(int final_byte, bool ss3);

// The code of a key with xterm's modifier parameter (1 plus a bit set: 1 Shift, 2 Alt, 4 Ctrl, 8 Meta), or with Alt
// given as a leading ESC.
keystroke with_modifier(const key_codes& key, int parameter, bool alt_prefix);

// Alt with the ASCII character `b`: its extended code, or 0 where the console has none.
std::uint8_t alt_code(int b);

}  // namespace nt_console::key_decoder::codes
