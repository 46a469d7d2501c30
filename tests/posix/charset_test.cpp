// The terminal's character set from the locale, and the glyph forms for it: UTF-8, or one byte of the set each,
// never a C1 control.
#include "charset.hpp"
#include "cp437.hpp"
#include "screen_model.hpp"
#include "vt_render.hpp"

#include <array>
#include <clocale>
#include <cstdlib>
#include <gtest/gtest.h>
#include <iconv.h>
#include <sstream>

namespace cp437 = nt_console::cp437;
namespace charset = nt_console::charset;
namespace model = nt_console::model;
namespace vt = nt_console::vt;

namespace {
std::string form(const cp437::encoding& forms, int byte) {
    std::string out;
    cp437::append(out, forms, static_cast<std::uint8_t>(byte));
    return out;
}

// The bytes of a render of all 256 glyphs, one row, in the given forms.
std::string render_every_glyph(const cp437::encoding& forms) {
    model::screen_buffer s;
    model::reset(s, 256, 1, 0x07);
    for (int b = 0; b < 256; ++b) {
        s.cells[static_cast<std::size_t>(b)] = model::cell{static_cast<std::uint8_t>(b), 1, 0x07};
    }
    s.touched = true;
    vt::terminal_state shown;
    shown.glyphs = &forms;
    std::string out;
    vt::render(s, shown, out, false);
    return out;
}
}  // namespace

TEST(glyph_forms, are_utf8_for_utf8_and_for_a_locale_that_names_no_set) {
    for (const char* set : {"UTF-8", "utf8", "ANSI_X3.4-1968", ""}) {
        EXPECT_EQ(charset::glyph_forms(set), cp437::utf8) << set;
    }
}

// Each glyph as its own byte where the set has it, an ASCII stand-in where it has none or only at 0x80-0x9F.
TEST(glyph_forms, use_the_byte_of_a_single_byte_set_and_never_a_c1_control) {
    struct sample {
        const char* set;
        int glyph_byte;
        int sent;
    };
    for (const sample& c : {
             sample{"ISO-8859-1", 0x82, 0xE9},  // é
             sample{"ISO-8859-1", 0xFF, 0xA0},  // no-break space
             sample{"ISO-8859-1", 0x98, 'y'},   // ÿ is 0xFF there, which a 94-character upper half drops as DEL
             sample{"ISO-8859-1", 0x15, 0xA7},  // §
             sample{"ISO-8859-1", 0xB0, '.'},   // ░: not in the set
             sample{"ISO-8859-1", 0xC9, '+'},   // ╔
             sample{"ISO-8859-1", 'A', 'A'},
             sample{"KOI8-R", 0xCD, 0xA0},  // ═
             sample{"KOI8-R", 0xC4, '-'},   // ─ is 0x80 there: a C1 control to an 8-bit terminal
             sample{"KOI8-R", 0xE3, 'p'},   // π: not in the set
             sample{"CP1252", 0x9F, 'f'},   // ƒ is 0x83 there
             sample{"CP1252", 0x81, 0xFC},  // ü
             sample{"NO-SUCH-SET", 0x82, 'e'},
         }) {
        EXPECT_EQ(form(charset::glyph_forms(c.set), c.glyph_byte), std::string(1, static_cast<char>(c.sent)))
            << c.set << " " << std::hex << c.glyph_byte;
    }
    for (const char* set : {"ISO-8859-1", "ISO-8859-2", "ISO-8859-5", "ISO-8859-15", "KOI8-R", "KOI8-U", "CP1252",
                            "EUC-JP", "NO-SUCH-SET"}) {
        const cp437::encoding forms = charset::glyph_forms(set);
        const std::string out = render_every_glyph(forms);
        for (std::size_t i = 0; i < out.size(); ++i) {
            const auto c = static_cast<unsigned char>(out[i]);
            // ESC, and CR and LF, which move the cursor from a pending wrap: the renderer's only controls.
            EXPECT_TRUE((c >= 0x20 && c != 0x7F && (c < 0x80 || c >= 0xA0) && c != 0xFF) || c == 0x1B || c == '\r' ||
                        c == '\n')
                << set << ": byte " << std::hex << int(c) << " at " << std::dec << i;
        }
        for (int b = 0x20; b < 0x7F; ++b) {
            EXPECT_EQ(form(forms, b), std::string(1, static_cast<char>(b))) << set;
        }
    }
}

// An iconv may put a substitute of its own in place of a character that the set lacks and count it, rather than
// fail: musl's always does, and glibc's for a set named with //TRANSLIT, which stands for musl's here. Whatever the
// iconv, each glyph goes as a byte that the set itself turns back into that glyph, or as the glyph's stand-in.
TEST(glyph_forms, hold_only_the_sets_own_bytes_and_stand_ins_where_iconv_substitutes) {
    for (const std::string set : {"ISO-8859-1", "KOI8-R", "CP1252", "ISO-8859-1//TRANSLIT", "KOI8-R//TRANSLIT"}) {
        const std::string plain = set.substr(0, set.find('/'));
        iconv_t from_set = iconv_open("UTF-8", plain.c_str());
        // NOLINTNEXTLINE(performance-no-int-to-ptr): iconv_open's failure is (iconv_t)-1, as POSIX has it
        ASSERT_NE(from_set, reinterpret_cast<iconv_t>(-1)) << plain;
        const cp437::encoding forms = charset::glyph_forms(set);
        std::string wrong;  // "glyph:byte" for each glyph sent as a byte that is not it
        for (int b = 0; b < 256; ++b) {
            std::string sent = form(forms, b);
            if (sent == std::string(1, cp437::stand_in(static_cast<std::uint8_t>(b)))) { continue; }
            std::string glyph;
            cp437::append_utf8(glyph, static_cast<std::uint8_t>(b));
            std::array<char, 8> back{};
            char* in = sent.data();
            std::size_t in_left = sent.size();
            char* out = back.data();
            std::size_t out_left = back.size();
            const std::size_t converted = iconv(from_set, &in, &in_left, &out, &out_left);
            if (converted != 0 || std::string(back.data(), out) != glyph) {
                std::ostringstream entry;
                entry << std::hex << b << ':' << int(static_cast<unsigned char>(sent[0])) << ' ';
                wrong += entry.str();
            }
        }
        EXPECT_EQ(wrong, "") << set;
        (void)iconv_close(from_set);
    }
    EXPECT_EQ(form(charset::glyph_forms("ISO-8859-1//TRANSLIT"), 0xB0), ".");  // ░, not iconv's ?
}

TEST(locale_codeset, reads_the_locale_and_leaves_the_programs_own_alone) {
    const std::string before = std::setlocale(LC_CTYPE, nullptr);
    (void)unsetenv("LC_CTYPE");
    (void)setenv("LC_ALL", "C.UTF-8", 1);
    EXPECT_EQ(charset::locale_codeset(), "UTF-8");
    EXPECT_EQ(std::setlocale(LC_CTYPE, nullptr), before);
    (void)setenv("LC_ALL", "C", 1);
    EXPECT_EQ(charset::glyph_forms(charset::locale_codeset()), cp437::utf8);
    EXPECT_EQ(std::setlocale(LC_CTYPE, nullptr), before);
    (void)unsetenv("LC_ALL");
}

TEST(locale_codeset, gives_the_c_locales_set_for_a_locale_not_installed) {
#ifndef __GLIBC__
    GTEST_SKIP() << "glibc's behaviour: musl names the C locale's set ASCII, and takes every other locale name, "
                    "installed or not, as UTF-8 (it has no 8-bit locales)";
#endif
    (void)unsetenv("LC_CTYPE");
    (void)setenv("LC_ALL", "C", 1);
    EXPECT_EQ(charset::locale_codeset(), "ANSI_X3.4-1968");
    (void)setenv("LC_ALL", "xx_NOWHERE.ISO-8859-1", 1);
    EXPECT_EQ(charset::locale_codeset(), "ANSI_X3.4-1968");
    (void)unsetenv("LC_ALL");
}
