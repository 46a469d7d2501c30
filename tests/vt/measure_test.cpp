// The measurement of the terminal, question by question: the glyph classes, the probes, what each report shows, and
// the forms and wrap chosen from the findings.
#include "cp437.hpp"
#include "measure.hpp"
#include "vt_render.hpp"

#include <gtest/gtest.h>
#include <set>

namespace cp437 = nt_console::cp437;
namespace measure = nt_console::measure;
namespace vt = nt_console::vt;
using measure::verdict;

TEST(glyph_classes, come_from_the_unicode_data) {
    int outside_ascii = 0;
    int ambiguous = 0;
    std::u32string emoji;
    for (unsigned b = 0; b < 256; ++b) {
        const auto byte = static_cast<std::uint8_t>(b);
        const char32_t u = cp437::glyph(byte);
        if (u < 0x80) {
            EXPECT_FALSE(measure::ambiguous(byte) || measure::emoji_form(byte)) << b;
            continue;
        }
        ++outside_ascii;
        ambiguous += measure::ambiguous(byte) ? 1 : 0;
        if (measure::emoji_form(byte)) { emoji += u; }
    }
    EXPECT_EQ(outside_ascii, 160);
    EXPECT_EQ(ambiguous, 112);
    EXPECT_TRUE(emoji == U"☺♥♦♣♠♂♀↕‼↔");
    for (const char32_t u : std::u32string{U"─═│╬▒▓█αΓ°±·♪↑"}) {
        EXPECT_TRUE(measure::ambiguous(static_cast<std::uint8_t>(cp437::from_unicode(u))))
            << std::hex << static_cast<unsigned>(u);
    }
    for (const char32_t u : std::u32string{U"░▐Ç¢⌂☺►"}) {
        EXPECT_FALSE(measure::ambiguous(static_cast<std::uint8_t>(cp437::from_unicode(u))))
            << std::hex << static_cast<unsigned>(u);
    }
}

TEST(probes, land_on_rows_2_to_7_each_on_rows_of_its_own_in_a_few_dozen_bytes) {
    std::array<int, 256> latin1{};
    for (int b = 0; b < 256; ++b) {
        const char32_t u = cp437::glyph(static_cast<std::uint8_t>(b));
        latin1[static_cast<std::size_t>(b)] = u >= 0xA0 && u <= 0xFF ? static_cast<int>(u) : -1;
    }
    const cp437::encoding single = cp437::single_byte(latin1);
    for (const auto& [name, forms, count] :
         {std::tuple{"UTF-8", &cp437::utf8, 5U}, std::tuple{"a single-byte set", &single, 3U}}) {
        const std::vector<measure::probe> p = measure::probes(80, 25, *forms);
        ASSERT_EQ(p.size(), count) << name;
        std::set<int> rows;
        for (const measure::probe& q : p) {
            for (int r = q.row; r <= q.last_row; ++r) {
                EXPECT_TRUE(rows.insert(r).second) << name << ": row " << r << " twice";
                EXPECT_TRUE(r >= 2 && r <= 7) << name << ": row " << r;
            }
        }
        const std::string bytes = measure::probe_bytes(p);
        EXPECT_LE(bytes.size(), 75U) << name;
        EXPECT_EQ(bytes.find(vt::sgr(0x00)), p.front().bytes.find('\x1b', 1)) << name << ": black on black first";
        for (const char c : bytes) {
            // No C1 control that swallows what follows or answers, for a terminal that reads bytes.
            for (const unsigned bad : {0x90U, 0x98U, 0x9AU, 0x9BU, 0x9DU, 0x9EU, 0x9FU}) {
                EXPECT_NE(static_cast<unsigned char>(c), bad) << name;
            }
        }
        const measure::findings f = measure::before_reports(p);
        EXPECT_EQ(f.misreads_set, verdict::unknown) << name;
        EXPECT_EQ(f.wraps_at_once, verdict::unknown) << name;
        EXPECT_EQ(f.repeats, verdict::unknown) << name;
    }
    EXPECT_EQ(measure::before_reports(measure::probes(80, 6, cp437::utf8)).repeats, verdict::no_answer)
        << "six rows: no row of its own for the repeat probe";
    EXPECT_TRUE(measure::probes(7, 25, cp437::utf8).empty());
    EXPECT_TRUE(measure::probes(80, 5, cp437::utf8).empty());
    EXPECT_TRUE(measure::settled(measure::before_reports({})));  // nothing asked: nothing waited for
}

TEST(take_report, reads_each_report_by_its_row_and_takes_a_late_one) {
    const std::vector<measure::probe> p = measure::probes(80, 25, cp437::utf8);
    struct sample {
        int row;
        int column;
        bool ours;
        verdict measure::findings::*field;
        verdict expected;
    };
    for (const sample& c : {
             sample{2, 2, true, &measure::findings::ambiguous_wide, verdict::no},
             sample{2, 3, true, &measure::findings::ambiguous_wide, verdict::yes},
             sample{3, 2, true, &measure::findings::emoji_wide, verdict::no},
             sample{3, 4, true, &measure::findings::emoji_wide, verdict::yes},  // three bytes, three columns
             sample{4, 2, true, &measure::findings::misreads_set, verdict::no},
             sample{4, 3, true, &measure::findings::misreads_set, verdict::yes},
             sample{5, 80, true, &measure::findings::wraps_at_once, verdict::no},
             sample{6, 1, true, &measure::findings::wraps_at_once, verdict::yes},
             sample{5, 81, true, &measure::findings::wraps_at_once, verdict::no},  // tmux: one past the last column
             sample{7, 7, true, &measure::findings::repeats, verdict::yes},
             sample{7, 2, true, &measure::findings::repeats, verdict::no},          // REP ignored
             sample{7, 5, true, &measure::findings::repeats, verdict::no},          // its bytes printed: "[5b"
             sample{2, 1, true, &measure::findings::ambiguous_wide, verdict::yes},  // unexplained: the safe side
             sample{1, 2, false, &measure::findings::ambiguous_wide, verdict::unknown},
             sample{8, 2, false, &measure::findings::ambiguous_wide, verdict::unknown},
         }) {
        measure::findings f = measure::before_reports(p);
        EXPECT_EQ(measure::take_report(f, p, c.row, c.column), c.ours) << c.row << ";" << c.column;
        EXPECT_EQ(f.*c.field, c.expected) << c.row << ";" << c.column;
    }
    measure::findings f = measure::before_reports(p);
    EXPECT_TRUE(measure::take_report(f, p, 2, 3));
    EXPECT_TRUE(measure::take_report(f, p, 2, 2));  // a second terminal in the chain: the first report holds
    EXPECT_EQ(f.ambiguous_wide, verdict::yes);
    EXPECT_FALSE(measure::settled(f));
    measure::give_up(f);
    EXPECT_TRUE(measure::settled(f));
    EXPECT_EQ(f.emoji_wide, verdict::no_answer);
    EXPECT_TRUE(measure::take_report(f, p, 3, 3));  // late, and taken
    EXPECT_EQ(f.emoji_wide, verdict::yes);
}

namespace {
// The form a plan gives the glyph of `byte`, as a string.
std::string form(const measure::glyph_plan& p, std::uint8_t byte) {
    std::string out;
    cp437::append(out, p.forms, byte);
    return out;
}
}  // namespace

TEST(plan, gives_stand_ins_to_the_classes_drawn_wide_and_holds_back_what_is_not_known) {
    const auto all = [](verdict v) { return measure::findings{v, v, v, v, v}; };
    const measure::glyph_plan narrow = measure::plan(all(verdict::no), cp437::utf8);
    EXPECT_EQ(narrow.forms, cp437::utf8);
    EXPECT_EQ(narrow.wrap, vt::wrap_mode::deferred);
    EXPECT_EQ(measure::plan(all(verdict::no_answer), cp437::utf8), narrow);  // a mute terminal: as before
    EXPECT_FALSE(narrow.repeats);
    EXPECT_TRUE(measure::plan(all(verdict::yes), cp437::utf8).repeats);
    EXPECT_FALSE(measure::plan(all(verdict::unknown), cp437::utf8).repeats);

    measure::findings f = all(verdict::no);
    f.ambiguous_wide = verdict::yes;
    const measure::glyph_plan wide = measure::plan(f, cp437::utf8);
    for (unsigned b = 0; b < 256; ++b) {
        const auto byte = static_cast<std::uint8_t>(b);
        const std::string want =
            measure::ambiguous(byte) ? std::string(1, cp437::stand_in(byte)) : std::string(form(narrow, byte));
        EXPECT_EQ(form(wide, byte), want) << b;
    }
    EXPECT_EQ(form(wide, 0xC4), "-");       // ─
    EXPECT_EQ(form(wide, 0xB0), "\u2591");  // ░ is not ambiguous
    f.ambiguous_wide = verdict::no;
    f.emoji_wide = verdict::yes;
    EXPECT_EQ(form(measure::plan(f, cp437::utf8), 0x01), "o");                               // ☺
    EXPECT_EQ(form(measure::plan(f, cp437::utf8), 0x02), "\u263B");                          // ☻ has no emoji form
    EXPECT_EQ(measure::plan(all(verdict::yes), cp437::utf8).forms, cp437::single_byte({}));  // ASCII alone

    // Not known yet: every glyph outside ASCII waits while the set may be misread, then the classes still unknown;
    // the corner waits for the wrap.
    const measure::glyph_plan waiting = measure::plan(all(verdict::unknown), cp437::utf8);
    EXPECT_EQ(waiting.wrap, vt::wrap_mode::unknown);
    for (unsigned b = 0; b < 256; ++b) {
        const bool ascii = b >= 0x20 && b < 0x7F;
        EXPECT_EQ(waiting.forms[b][3] == 0, !ascii && b != 0) << b;  // 0 shows as a space
    }
    f = all(verdict::unknown);
    f.misreads_set = verdict::no;
    const measure::glyph_plan classes_waiting = measure::plan(f, cp437::utf8);
    EXPECT_EQ(classes_waiting.forms[0xC4][3], 0);
    EXPECT_EQ(classes_waiting.forms[0x13][3], 0);  // ‼
    EXPECT_EQ(form(classes_waiting, 0xB0), "\u2591");

    // A single-byte set: the classes do not count, only whether its upper half takes a column a byte.
    const cp437::encoding latin1 = cp437::single_byte([] {
        std::array<int, 256> in_set{};
        in_set.fill(-1);
        in_set[0xF8] = 0xB0;  // °
        return in_set;
    }());
    f = all(verdict::yes);
    f.misreads_set = verdict::no;
    EXPECT_EQ(measure::plan(f, latin1).forms, latin1);
    f.misreads_set = verdict::unknown;
    EXPECT_EQ(measure::plan(f, latin1).forms[0xF8][3], 0);
    EXPECT_EQ(form(measure::plan(f, latin1), 0xC4), "-");  // a stand-in already

    // Forget and paint again only when a form that may have been drawn changes, or the corner may have scrolled.
    EXPECT_FALSE(measure::needs_repaint(waiting, wide));
    EXPECT_FALSE(measure::needs_repaint(waiting, narrow));
    EXPECT_TRUE(measure::needs_repaint(narrow, wide));
    measure::findings wraps = all(verdict::no);
    wraps.wraps_at_once = verdict::yes;
    EXPECT_TRUE(measure::needs_repaint(narrow, measure::plan(wraps, cp437::utf8)));
    EXPECT_FALSE(measure::needs_repaint(waiting, measure::plan(wraps, cp437::utf8)));
}
