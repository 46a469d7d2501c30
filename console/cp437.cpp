// Code page 437 glyphs, as MultiByteToWideChar(437, MB_USEGLYPHCHARS) gives them, and their UTF-8 forms.
#include "cp437.hpp"

#include <array>
#include <string_view>

namespace nt_console::cp437 {

namespace {
// Bytes 0x00-0x1F, then 0x7F-0xFF; 0x20-0x7E are ASCII.
constexpr std::array<char16_t, 32> low_glyphs{
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9,
    0x2642, 0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7,
    0x25AC, 0x21A8, 0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
};
// Indexed by byte minus 0x80, so order is meaning: 0x9B reads entry 27, U+00A2. A missing entry
// would shift all after it and leave a zero at the end without a compile error.
constexpr std::array<char16_t, 128> high_glyphs{
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};
constexpr char16_t house = 0x2302;  // 0x7F

// ASCII look-alikes: bytes 0x00-0x1F, then 0x80-0xFF; 0x7F, the house, stands in as a caret.
constexpr std::string_view low_stand_ins = " oOv***.#o#o+dd*><|!PS_|^v><L-^v";
// Sixteen characters to a row, so each row covers one high hex digit, 0x80 first.
constexpr std::string_view high_stand_ins = "CueaaaaceeeiiiAA"
                                            "EaAooouuyOUcLYPf"
                                            "aiounNao?--//!<>"
                                            ".:#|++++++|+++++"
                                            "++++-++++++++=++"
                                            "+++++++++++#####"
                                            "aBGpSsutFOOd8fen"
                                            "=+><()/~o..vn2# ";
static_assert(low_stand_ins.size() == 32 && high_stand_ins.size() == 128);

// Expects 0 to 255; a larger value would index past the high table.
constexpr char32_t glyph_of(unsigned byte) {
    if (byte < 0x20U) { return low_glyphs[byte]; }
    if (byte < 0x7FU) { return byte; }
    if (byte == 0x7FU) { return house; }
    return high_glyphs[byte - 0x80U];
}

// UTF-8 of every byte's glyph, built once at compile time.
constexpr encoding encode_all() {
    encoding table{};
    for (unsigned b = 0; b < 256; ++b) {
        const char32_t u = glyph_of(b);
        auto& e = table[b];
        if (u < 0x80U) {
            e = {static_cast<char>(u), 0, 0, 1};
        } else if (u < 0x800U) {
            // Two-byte form: U+00A2 gives C2 A2.
            e = {static_cast<char>(0xC0U | (u >> 6U)), static_cast<char>(0x80U | (u & 0x3FU)), 0, 2};
        } else {
            // Three-byte form: U+2588 (byte 0xDB) gives E2 96 88. The tables hold 16-bit values,
            // so no glyph needs a fourth byte, and the last slot stays free for the count.
            e = {static_cast<char>(0xE0U | (u >> 12U)), static_cast<char>(0x80U | ((u >> 6U) & 0x3FU)),
                 static_cast<char>(0x80U | (u & 0x3FU)), 3};
        }
    }
    return table;
}
}  // namespace

// The header's extern declaration gives this constant external linkage. Being a compile-time
// constant, it is ready before any dynamic initialisation.
constexpr encoding utf8 = encode_all();

char32_t glyph(std::uint8_t byte) { return glyph_of(byte); }

// Splits the byte range as glyph_of does, so the two must change together. Byte 0xDB reads entry
// 91, '#'.
char stand_in(std::uint8_t byte) {
    if (byte < 0x20U) { return low_stand_ins[byte]; }
    if (byte < 0x7FU) { return static_cast<char>(byte); }
    if (byte == 0x7FU) { return '^'; }
    return high_stand_ins[byte - 0x80U];
}

encoding single_byte(const std::array<int, 256>& in_set) {
    encoding table{};
    for (unsigned b = 0; b < 256; ++b) {
        const int c = in_set[b];
        // Not 0xFF: a terminal whose upper half holds a 94-character set reads it as DEL and drops it unmoved,
        // shifting the rest of the row.
        const bool shows = (c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFE);
        // Printable ASCII goes as itself whatever in_set holds. For b = 0x82, an in_set value of
        // 0xE9 is sent, while -1 or 0x82 fails both ranges and sends 'e'.
        const char sent = b >= 0x20U && b <= 0x7EU ? static_cast<char>(b)
                          : shows                  ? static_cast<char>(c)
                                                   : stand_in(static_cast<std::uint8_t>(b));
        table[b] = {sent, 0, 0, 1};
    }
    return table;
}

// ASCII returns before the search because glyphs hide the controls: byte 10 shows U+25D9, so a
// search for code 10 would find nothing.
int from_unicode(char32_t code_point) {
    if (code_point < 0x80U) { return static_cast<int>(code_point); }
    for (unsigned b = 1; b < 256; ++b) {  // the glyphs of 1-31 and 127 too; 0 shows the space, which is 32's
        // Only an exact code point matches: U+00DF gives 225, but the similar U+03B2 gives -1.
        if (glyph_of(b) == code_point) { return static_cast<int>(b); }
    }
    return -1;
}

}  // namespace nt_console::cp437
