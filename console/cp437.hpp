// Code page 437 as the console displays it: the Unicode code point shown for each byte.
#pragma once

#include <cstdint>
#include <string>

namespace nt_console::cp437 {

// The code point shown for `byte`; 0 shows as a space and 0xFF as a no-break space.
char32_t glyph(std::uint8_t byte);

// Appends the UTF-8 form of the glyph of `byte` to `out`.
void append_utf8(std::string& out, std::uint8_t byte);

// The byte whose glyph is `code_point`, or -1 when code page 437 has none. Control characters map to themselves.
int from_unicode(char32_t code_point);

}  // namespace nt_console::cp437
