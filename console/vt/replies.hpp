// The terminal's replies told from keys in the keyboard's bytes, as pure decisions over a few bytes: no key produces
// CSI ? or CSI >, the 8-bit CSI, or a cursor-position report below the first row (a report on the first row,
// CSI 1 ; m R with m up to 16, is also a modified F3). Keys that begin like a reply (ESC alone, ESC [, ESC [ 1 ; 5)
// cannot be told until more comes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace nt_console::replies {

// The one request the saver sends: a cursor-position report, answered CSI row ; column R.
inline constexpr std::string_view report_request = "\x1b[6n";

enum class reading : std::uint8_t {
    key,     // the first `length` bytes are a key, or part of one
    answer,  // the first `length` bytes are a reply
    more,    // too few bytes to tell: a key or a reply's start
    sure,    // a reply's start: no key begins so
};

struct classified {
    reading what;
    std::size_t length;
    std::size_t params;  // answer: where its parameters start
    bool marked;         // answer: CSI ? or CSI >
};

// How the `n` bytes at `b` begin (n at least 1).
classified classify(const char* b, std::size_t n);

// The parameters of a cursor-position report, row ; column: false when they are not two numbers.
bool report_cell(const char* params, std::size_t length, int& row, int& column);

}  // namespace nt_console::replies
