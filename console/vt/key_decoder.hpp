// The terminal's keyboard decoder: turns the bytes an xterm-compatible terminal sends for one keystroke into the codes
// the console's key read gives for it. Makes no system call: it asks next_byte for each byte.
#pragma once

#include <cstdint>

namespace nt_console::key_decoder {

// How long a timed read waits: a keystroke's bytes arrive together, so an Esc with nothing after it within this
// time is the Esc key, not the start of a sequence.
inline constexpr int sequence_timeout_ms = 25;

// What next_byte answers when no byte comes.
inline constexpr int no_byte = -1;

enum class wait : std::uint8_t {
    blocking,  // the first byte of a keystroke: wait as long as it takes
    timed,     // any later byte: wait at most sequence_timeout_ms
};

// The next byte from the keyboard, 0..255, or no_byte when the timed wait ran out or the keyboard is closed, hung
// up or failed. Defined by whoever links the decoder, as the back-ends are: the terminal glue with read and poll,
// the tests and the fuzzer over a byte array.
int next_byte(wait how);

enum class kind : std::uint8_t {
    nothing,    // a keystroke was taken whole, but the console has no code for it
    character,  // one code: the character typed
    extended,   // two codes: the marker 0, then `code`
    end,        // no keystroke: the keyboard gave no first byte
};

struct keystroke {
    kind what;
    std::uint8_t code;
};

// Takes exactly one keystroke and tells what it typed. Reads its first byte blocking, every later one timed;
// stops at the keystroke's last byte. Only a byte that cannot belong to the keystroke yet came inside it (an Esc
// in the middle of a sequence, a character after a broken UTF-8 lead) is taken beyond it: that byte is held and
// starts the next keystroke. Unknown, malformed and truncated sequences are taken whole and give nothing.
keystroke decode();

// True while a held byte waits to start the next keystroke: a keystroke is waiting.
bool holding();

}  // namespace nt_console::key_decoder
