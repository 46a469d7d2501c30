// The locale's character set, and the glyph table for it, built once at start-up with iconv.
#include "charset.hpp"

#include <array>
#include <cctype>
#include <clocale>
#include <iconv.h>
#if __has_include(<xlocale.h>)
#include <xlocale.h>  // newlocale() and uselocale() on macOS
#endif
#include <langinfo.h>

namespace nt_console::charset {

namespace {
// Case and punctuation aside: "UTF-8", "utf8" and "UTF8" name the same set.
std::string folded(const std::string& name) {
    std::string out;
    for (const char c : name) {
        if (std::isalnum(static_cast<unsigned char>(c)) != 0) {
            out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
    }
    return out;
}

bool sends_utf8(const std::string& codeset) {
    const std::string name = folded(codeset);
    // ANSI_X3.4-1968 is glibc's name for the C locale's ASCII.
    return name == "UTF8" || name.empty() || name == "ANSIX341968" || name == "ASCII" || name == "USASCII";
}

// The byte that the set has for one glyph, or -1: the whole UTF-8 form converts into exactly one byte, and
// reversibly. POSIX lets iconv put a substitute of its own in place of a character the set lacks and count it
// instead of failing (musl's does, with '*'; glibc's under //TRANSLIT): any count but 0 means "not in the set".
int byte_in_set(iconv_t to_set, std::uint8_t glyph_byte) {
    std::string form;
    cp437::append_utf8(form, glyph_byte);
    std::array<char, 8> out{};
    char* in = form.data();
    std::size_t in_left = form.size();
    char* at = out.data();
    std::size_t out_left = out.size();
    (void)iconv(to_set, nullptr, nullptr, nullptr, nullptr);  // the initial shift state
    if (iconv(to_set, &in, &in_left, &at, &out_left) != 0 || in_left != 0) { return -1; }
    if (iconv(to_set, nullptr, nullptr, &at, &out_left) != 0) { return -1; }
    return at - out.data() == 1 ? static_cast<unsigned char>(out[0]) : -1;
}
}  // namespace

std::string locale_codeset() {
    // newlocale reads LC_ALL, LC_CTYPE and LANG as setlocale(LC_CTYPE, "") does, without touching the program's
    // own locale. The set is read with nl_langinfo under uselocale, not with nl_langinfo_l: a static glibc's
    // nl_langinfo_l gives the C locale's set whatever the locale.
    const locale_t chosen = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
    const locale_t used = chosen != static_cast<locale_t>(nullptr)
                              ? chosen
                              : newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(nullptr));
    if (used == static_cast<locale_t>(nullptr)) { return ""; }
    const locale_t before = uselocale(used);  // this thread only, and back at once
    const char* set = nl_langinfo(CODESET);
    std::string codeset = set != nullptr ? set : "";
    (void)uselocale(before);
    freelocale(used);
    return codeset;
}

cp437::encoding glyph_forms(const std::string& codeset) {
    if (sends_utf8(codeset)) { return cp437::utf8; }
    std::array<int, 256> in_set{};
    in_set.fill(-1);
    iconv_t to_set = iconv_open(codeset.c_str(), "UTF-8");
    // NOLINTNEXTLINE(performance-no-int-to-ptr): iconv_open's failure is (iconv_t)-1, as POSIX has it
    if (to_set != reinterpret_cast<iconv_t>(-1)) {  // a set iconv does not know: stand-ins beyond ASCII
        for (unsigned b = 0; b < 256; ++b) {
            in_set[b] = byte_in_set(to_set, static_cast<std::uint8_t>(b));
        }
        (void)iconv_close(to_set);
    }
    return cp437::single_byte(in_set);
}

}  // namespace nt_console::charset
