// Code page 437 as the console displays it: the Unicode code point shown for each byte.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace nt_console::cp437 {

// The code point shown for `byte`; 0 shows as a space and 0xFF as a no-break space.
char32_t glyph(std::uint8_t byte);

// How each byte's glyph goes to the terminal: at most three bytes, their count in the fourth.
using encoding = std::array<std::array<char, 4>, 256>;

// Every glyph in UTF-8.
extern const encoding utf8;

// Appends the form of the glyph of `byte` in `forms` to `out`.
inline void append(std::string& out, const encoding& forms, std::uint8_t byte) {
    const auto& e = forms[byte];
    out.append(e.data(), static_cast<std::size_t>(e[3]));
}

// Appends the UTF-8 form of the glyph of `byte` to `out`.
inline void append_utf8(std::string& out, std::uint8_t byte) { append(out, utf8, byte); }

// A printable ASCII character that looks like the glyph of `byte`: the glyph itself for 0x20-0x7E.
char stand_in(std::uint8_t byte);

// The forms for a terminal with a single-byte character set: `in_set[b]` is the byte the set has for the glyph of
// b, or -1 where it has none. A byte that such a terminal takes as a control (below 0x20, 0x7F, and 0x80-0x9F,
// which are C1 controls there) never goes: the glyph's ASCII stand-in goes in its place.
encoding single_byte(const std::array<int, 256>& in_set);

// The byte whose glyph is `code_point`, or -1 when code page 437 has none. Control characters map to themselves.
int from_unicode(char32_t code_point);

}  // namespace nt_console::cp437
