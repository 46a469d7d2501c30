// The keyboard decoder: single bytes, UTF-8, Alt as a leading ESC, and the CSI and SS3 sequences of function,
// cursor, editing and keypad keys with xterm's modifier parameter, to the codes of the console's key read. The
// sequences are scanned, and their forms told from answers, by the scanner the answers' classifier shares; the codes
// of each key are in key_decoder_codes.cpp.
#include "key_decoder.hpp"

#include "cp437.hpp"
#include "key_decoder_codes.hpp"
#include "nt_console.hpp"
#include "sequences.hpp"

#include <optional>

namespace nt_console::key_decoder {

namespace {
constexpr int esc = 0x1B;
constexpr int del = 0x7F;

int held = no_byte;  // taken to find where the last keystroke ended; the first byte of the next

using codes::character;
using codes::extended;
using codes::nothing;
constexpr keystroke end_of_input{kind::end, 0};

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
    const std::optional<codes::key_codes> key = codes::lettered_key(s.final_byte, ss3);
    if (!key) { return nothing; }
    return codes::with_modifier(*key, lettered_modifier(s), alt_prefix);
}

// ESC [ [ and one more byte: the Linux console's F1-F5.
keystroke linux_function_key(bool alt_prefix) {
    const int b = take(wait::timed);
    if (b != no_byte && !sequence_byte(b)) {
        hold(b);
        return nothing;
    }
    if (b < 'A' || b > 'E') { return nothing; }
    return codes::with_modifier(codes::function_key(b - 'A' + 1), 1, alt_prefix);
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
    const std::optional<codes::key_codes> key = codes::numbered_key(s.values[0]);
    if (!key || s.count == 0) { return nothing; }
    const int modifier = s.count == 1 || s.values[1] == 0 ? 1 : s.values[1];
    return codes::with_modifier(*key, modifier, alt_prefix);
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

keystroke alt_key(int b) {
    if (b >= 0x80) {
        (void)utf8(b);  // taken whole: no character beyond ASCII has an Alt code
        return nothing;
    }
    const std::uint8_t code = codes::alt_code(b);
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
