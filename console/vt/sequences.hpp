// The escape sequences that arrive on the keyboard, scanned byte by byte, and the one table of what each form means:
// a key, a terminal's answer, or not known yet. The keyboard decoder and the answers' classifier both read them
// here, so a form is a key for one exactly when it is a key for the other. No system call.
//
// Forms: CSI (ESC [, or the 8-bit 0x9B) and SS3 (ESC O), then parameter bytes 0x30-0x3F, intermediates 0x20-0x2F
// and one final byte 0x40-0x7E. Any other byte is no part of the sequence: it breaks it off and starts anew.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace nt_console::sequences {

enum class introducer : std::uint8_t {
    csi,       // ESC [
    ss3,       // ESC O
    csi_8bit,  // 0x9B: no key sends it
};

// Numbers stop growing beyond this, so no input overflows them; no key or answer of ours has one so large.
inline constexpr int number_limit = 100000;

// A sequence's body as scanned so far: the shape of its parameters, and its final byte once it came.
struct sequence {
    introducer lead{introducer::csi};
    char marker{0};               // a private marker as the first parameter byte (< = > ?), or 0
    int count{0};                 // parameters given, at most 3 (a third is already more than any key or answer has)
    std::array<int, 2> values{};  // the first two
    bool odd{false};              // sub-parameters, intermediates, a marker not first, a third parameter
    bool in_intermediates{false};
    int final_byte{-1};     // -1 while the sequence has not ended
    std::size_t length{0};  // body bytes taken, the final one included
};

enum class step : std::uint8_t {
    more,    // taken: the sequence goes on
    ended,   // taken: it was the final byte
    broken,  // not taken: a byte no sequence has, which starts anew
};

// Takes the next body byte (0..255) into `s`.
step scan(sequence& s, int byte);

// What a form means.
enum class meaning : std::uint8_t {
    key,     // whole: a key's form, for the keyboard decoder to read (it gives nothing for a key it lacks)
    answer,  // whole: a form only a terminal's answer has
    more,    // not ended: a key's start or an answer's, not known yet
    sure,    // not ended: an answer's start, no key begins so
};

// A cursor-position report's cell, 1-based, as CSI row ; column R gives it.
struct report_cell {
    int row;
    int column;
};

// The table: what the sequence scanned so far means. Answers are every 8-bit CSI, CSI ? and CSI >, and the
// cursor-position report CSI row ; column R except where it reads as a modified F3 (row 0 or 1, column up to 16);
// the other forms are keys. An unended sequence is sure to be an answer where its whole would be one whatever ends it.
meaning meaning_of(const sequence& s);

// Whether the whole sequence is a cursor-position report, and its cell.
bool position_report(const sequence& s, report_cell& cell);

}  // namespace nt_console::sequences
