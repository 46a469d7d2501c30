// The measurement of the terminal's glyph widths and wrap: the probes, the reading of their reports, the forms.
#include "measure.hpp"

#include "vt_render.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

namespace nt_console::measure {

namespace {
// Per code page 437 byte: 1 when its glyph is East Asian ambiguous-width, 2 when it has an emoji form, 3 both; ASCII
// counts as neither. Made by scripts/glyph-classes from Debian's unicode-data (EastAsianWidth.txt, value A, and
// emoji/emoji-data.txt, property Emoji) over the glyphs of cp437.cpp.
// Unicode 15.0.0
constexpr std::array<std::uint8_t, 256> glyph_class{
    0, 2, 0, 3, 2, 3, 3, 1, 0, 1, 0, 3, 3, 1, 0, 0,  // 0_
    0, 0, 3, 2, 1, 1, 0, 0, 1, 1, 1, 1, 1, 3, 1, 1,  // 1_
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 2_
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 3_
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 4_
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 5_
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 6_
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 7_
    0, 1, 1, 0, 0, 1, 0, 0, 1, 0, 1, 0, 0, 1, 0, 0,  // 8_
    0, 1, 1, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0,  // 9_
    1, 1, 1, 1, 0, 0, 1, 1, 1, 0, 0, 1, 1, 1, 0, 0,  // A_
    0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // B_
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // C_
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 1,  // D_
    1, 1, 1, 1, 1, 1, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // E_
    1, 1, 1, 1, 0, 0, 1, 1, 1, 0, 1, 1, 1, 1, 1, 0,  // F_
};
constexpr std::uint8_t ambiguous_bit = 1;
constexpr std::uint8_t emoji_bit = 2;

// The probe glyphs: one class each, and bytes that no 8-bit terminal takes for a control that swallows what follows
// or answers (0x90, 0x98, 0x9A, 0x9B, 0x9D-0x9F).
constexpr std::uint8_t alpha = 0xE0;      // α: CE B1
constexpr std::uint8_t two_bangs = 0x13;  // ‼: E2 80 BC
constexpr std::uint8_t cent = 0x9B;       // ¢: C2 A2, East Asian narrow
static_assert(glyph_class[alpha] == ambiguous_bit && glyph_class[two_bangs] == emoji_bit && glyph_class[cent] == 0);

constexpr int least_columns = 8;
constexpr int least_rows = 6;
constexpr int repeat_row = 7;  // the last row a probe's report may take

bool multibyte(const cp437::encoding& forms) {
    return std::ranges::any_of(forms, [](const auto& e) { return e[3] > 1; });
}

// The first glyph whose form is one byte of the set's upper half, or -1.
int upper_half_glyph(const cp437::encoding& forms) {
    for (unsigned b = 0x80; b < 0x180; ++b) {  // code page 437's own upper half first: its letters are the likeliest
        const auto byte = static_cast<std::uint8_t>(b & 0xFFU);
        if (forms[byte][3] == 1 && static_cast<unsigned char>(forms[byte][0]) >= 0xA0U) { return byte; }
    }
    return -1;
}

verdict& answer_to(findings& f, question q) {
    switch (q) {
    case question::ambiguous_wide:
        return f.ambiguous_wide;
    case question::emoji_wide:
        return f.emoji_wide;
    case question::misreads_set:
        return f.misreads_set;
    case question::repeats:
        return f.repeats;
    case question::wraps_at_once:
        break;
    }
    return f.wraps_at_once;
}

bool open(verdict v) { return v == verdict::unknown || v == verdict::no_answer; }
}  // namespace

bool ambiguous(std::uint8_t byte) { return (glyph_class[byte] & ambiguous_bit) != 0; }

bool emoji_form(std::uint8_t byte) { return (glyph_class[byte] & emoji_bit) != 0; }

std::vector<probe> probes(int columns, int rows, const cp437::encoding& forms) {
    std::vector<probe> out;
    if (columns < least_columns || rows < least_rows) { return out; }
    // Black on black before the first glyph: nothing shows before the frames draw over it.
    const auto add = [&out](probe p, const std::string& glyph) {
        if (out.empty()) { p.bytes += vt::sgr(0x00); }
        p.bytes += glyph;
        out.push_back(std::move(p));
    };
    const auto glyph_probe = [&](question asks, int row, std::uint8_t glyph) {
        std::string form;
        cp437::append(form, forms, glyph);
        add(probe{asks, vt::cup(0, row - 1), row, 1, row, 3}, form);
    };
    if (multibyte(forms)) {
        glyph_probe(question::ambiguous_wide, 2, alpha);
        glyph_probe(question::emoji_wide, 3, two_bangs);
        glyph_probe(question::misreads_set, 4, cent);
    } else if (const int glyph = upper_half_glyph(forms); glyph >= 0) {
        glyph_probe(question::misreads_set, 4, static_cast<std::uint8_t>(glyph));
    }
    // A space, narrow everywhere; row 5 is never the last, so an immediate wrap scrolls nothing.
    add(probe{question::wraps_at_once, vt::cup(columns - 1, 4), 5, columns, 6, 1}, " ");
    if (rows >= repeat_row) {
        add(probe{question::repeats, vt::cup(0, repeat_row - 1), repeat_row, 1, repeat_row, 1 + repeat_probe_count},
            " \x1b[" + std::to_string(repeat_probe_count) + "b");
    }
    return out;
}

std::string probe_bytes(const std::vector<probe>& sent) {
    std::string out;
    for (const probe& p : sent) {
        out += p.bytes;
        out += replies::report_request;
    }
    return out;
}

findings before_reports(const std::vector<probe>& sent) {
    findings f{verdict::no_answer, verdict::no_answer, verdict::no_answer, verdict::no_answer, verdict::no_answer};
    for (const probe& p : sent) {
        answer_to(f, p.asks) = verdict::unknown;
    }
    return f;
}

bool take_report(findings& f, const std::vector<probe>& sent, int row, int column) {
    for (const probe& p : sent) {
        if (row < p.row || row > p.last_row) { continue; }
        verdict& v = answer_to(f, p.asks);
        if (!open(v)) { return true; }  // a second report to the same probe (two terminals in a chain): the first holds
        bool as_before = false;
        if (p.asks == question::wraps_at_once) {
            // The cursor stays on the row with the wrap pending: in the last column (xterm), or one past it (tmux).
            as_before = row == p.row;
        } else if (p.asks == question::repeats) {
            // Only the very cell past the repeated blanks shows REP; anywhere else, send blanks as before.
            as_before = row != p.row || column != p.column + 1 + repeat_probe_count;
        } else {
            as_before = row == p.row && column == p.column + 1;  // one column: narrow, and decoded
        }
        v = as_before ? verdict::no : verdict::yes;
        return true;
    }
    return false;
}

void give_up(findings& f) {
    for (verdict* v : {&f.ambiguous_wide, &f.emoji_wide, &f.misreads_set, &f.wraps_at_once, &f.repeats}) {
        if (*v == verdict::unknown) { *v = verdict::no_answer; }
    }
}

bool settled(const findings& f) {
    return f.ambiguous_wide != verdict::unknown && f.emoji_wide != verdict::unknown &&
           f.misreads_set != verdict::unknown && f.wraps_at_once != verdict::unknown && f.repeats != verdict::unknown;
}

glyph_plan plan(const findings& f, const cp437::encoding& base) {
    glyph_plan out;
    out.wrap = f.wraps_at_once == verdict::yes       ? vt::wrap_mode::immediate
               : f.wraps_at_once == verdict::unknown ? vt::wrap_mode::unknown
                                                     : vt::wrap_mode::deferred;
    out.repeats = f.repeats == verdict::yes;
    const bool utf8 = multibyte(base);
    for (unsigned b = 0; b < 256; ++b) {
        const auto byte = static_cast<std::uint8_t>(b);
        auto& form = out.forms[b];
        form = base[b];
        if (form[3] == 1 && static_cast<unsigned char>(form[0]) < 0x80U) { continue; }  // ASCII: one column anywhere
        // The glyph's width as the findings tell: a class drawn wide, or one not known yet. The classes matter in
        // UTF-8 alone: a single-byte set's glyphs are one byte, one column each.
        verdict width = f.misreads_set;
        if (utf8 && width != verdict::yes && width != verdict::unknown) {
            for (const auto& [in_class, v] :
                 {std::pair{ambiguous(byte), f.ambiguous_wide}, std::pair{emoji_form(byte), f.emoji_wide}}) {
                if (in_class && (v == verdict::yes || (v == verdict::unknown && width != verdict::yes))) { width = v; }
            }
        }
        if (width == verdict::yes) {
            form = {cp437::stand_in(byte), 0, 0, 1};
        } else if (width == verdict::unknown) {
            form[3] = 0;  // held back until the findings come
        }
    }
    return out;
}

bool needs_repaint(const glyph_plan& before, const glyph_plan& after) {
    if (before.wrap == vt::wrap_mode::deferred && after.wrap == vt::wrap_mode::immediate) { return true; }
    for (unsigned b = 0; b < 256; ++b) {
        if (before.forms[b][3] != 0 && before.forms[b] != after.forms[b]) { return true; }
    }
    return false;
}

}  // namespace nt_console::measure
