// The terminal's character set, as the locale names it, and how code page 437 glyphs go in it. POSIX only.
#pragma once

#include "cp437.hpp"

#include <string>

namespace nt_console::charset {

// The locale's character set, read as terminal programs read it: the locale that setlocale(LC_CTYPE, "") would
// choose (from LC_ALL, LC_CTYPE or LANG), and its nl_langinfo(CODESET). Read through newlocale, so the program's
// own locale never changes (the calling thread's is switched for the read and back). A locale that is not
// installed gives the C locale's set.
std::string locale_codeset();

// How glyphs go to a terminal whose character set is `codeset`. UTF-8 for UTF-8, and also for a set that names
// nothing beyond ASCII (the C and POSIX locales, where the terminal is nearly always UTF-8). Any other set: each
// glyph as its one byte in that set where it has one (through iconv), else its ASCII stand-in; never a byte
// 0x80-0x9F, which an 8-bit terminal takes as a C1 control.
cp437::encoding glyph_forms(const std::string& codeset);

}  // namespace nt_console::charset
