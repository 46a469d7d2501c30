// What arrives on the keyboard, told apart as pure decisions over a few bytes: a key, a terminal's answer (with the
// cell of a cursor-position report), or not known yet. The forms are the sequences' table: no key produces CSI ? or
// CSI >, the 8-bit CSI, or a cursor-position report below the first row (a report on the first row, CSI 1 ; m R
// with m up to 16, is also a modified F3). Keys that begin like an answer (ESC alone, ESC [, ESC [ 1 ; 5) cannot be
// told until more comes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace nt_console::replies {

// The one request the saver sends: a cursor-position report, answered CSI row ; column R.
inline constexpr std::string_view report_request = "\x1b[6n";

enum class reading : std::uint8_t {
    key,     // the first `length` bytes are a key, or part of one
    answer,  // the first `length` bytes are an answer
    more,    // too few bytes to tell: a key or an answer's start
    sure,    // an answer's start: no key begins so
};

struct classified {
    reading what;
    std::size_t length;
    bool report;  // answer: a cursor-position report, at `row` and `column` (1-based, as the terminal sent them)
    int row;
    int column;
};

// How the `n` bytes at `b` begin (n at least 1).
classified classify(const char* b, std::size_t n);

// Where an answer's start that outgrew what is held ends, from its next byte: true while the byte is still a part
// of it (taken), false once it was its last (taken) or was none of it (`taken` false: it starts anew).
bool answer_goes_on(int byte, bool& taken);

}  // namespace nt_console::replies
