// The measurement of the terminal: the probes, what their reports show, and the forms chosen, played against
// simulated terminals that draw glyphs wide, read bytes, wrap at once, answer late or never.
#include "cp437.hpp"
#include "measure.hpp"
#include "screen_model.hpp"
#include "vt_render.hpp"
#include "vt_screen.hpp"

#include <gtest/gtest.h>
#include <optional>
#include <random>
#include <set>

namespace cp437 = nt_console::cp437;
namespace measure = nt_console::measure;
namespace model = nt_console::model;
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
         {std::tuple{"UTF-8", &cp437::utf8, 4U}, std::tuple{"a single-byte set", &single, 2U}}) {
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
        EXPECT_LE(bytes.size(), 60U) << name;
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
    }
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
             sample{5, 81, true, &measure::findings::wraps_at_once, verdict::no},   // tmux: one past the last column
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
    const auto all = [](verdict v) { return measure::findings{v, v, v, v}; };
    const measure::glyph_plan narrow = measure::plan(all(verdict::no), cp437::utf8);
    EXPECT_EQ(narrow.forms, cp437::utf8);
    EXPECT_EQ(narrow.wrap, vt::wrap_mode::deferred);
    EXPECT_EQ(measure::plan(all(verdict::no_answer), cp437::utf8), narrow);  // a mute terminal: as before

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

namespace {
// A simulated terminal, and when it answers the probes.
struct terminal_kind {
    const char* name;
    bool ambiguous_wide;
    bool emoji_wide;
    bool reads_bytes;
    bool immediate_wrap;
    bool answers_requests;  // DA1
    int answers_at;         // the refresh after which the reports come; -1 never
    int give_up_at;         // the refresh after which the run stops waiting for them
};

struct run_result {
    int scrolls_measured = 0;       // rows scrolled once the forms were right, or while they were not known
    std::string first_wrong;        // the first cell that differed from what the plan draws, once right
    std::string closing_wrong;      // the first cell of the closing screen that differs from the model
    measure::glyph_plan last_plan;  // the plan at the end
    int held_at_first = 0;          // cells held back by the first refresh
};

std::string where(int x, int y) { return std::to_string(x) + "," + std::to_string(y); }

// What the terminal must show for a model cell drawn with `p`, as the simulated terminal reads it back.
int shown_as(const measure::glyph_plan& p, const model::cell& m, bool corner) {
    if (corner && p.wrap == vt::wrap_mode::immediate) { return ' '; }
    const auto& e = p.forms[m.ch];
    if (e[3] == 1 && static_cast<unsigned char>(e[0]) < 0x80U) { return e[0]; }
    return m.ch == 0 ? ' ' : m.ch;
}

// A whole run, refresh by refresh: the probes with the first, frames at random cells (the corner too, now and then),
// the reports handed in when they come, the closing (a clear, the banner) drawn whole.
run_result play(const terminal_kind& k) {
    constexpr int columns = 80;
    constexpr int rows = 25;
    vt_test::terminal t(columns, rows);
    t.immediate_wrap = k.immediate_wrap;
    t.reads_bytes = k.reads_bytes;
    t.answers_requests = k.answers_requests;
    t.width = [&k](int byte) {
        const auto b = static_cast<std::uint8_t>(byte);
        return (k.ambiguous_wide && measure::ambiguous(b)) || (k.emoji_wide && measure::emoji_form(b)) ? 2 : 1;
    };
    const std::vector<measure::probe> probes = measure::probes(columns, rows, cp437::utf8);
    measure::findings f = measure::before_reports(probes);
    measure::glyph_plan p = measure::plan(f, cp437::utf8);
    vt::terminal_state shown;
    shown.glyphs = &p.forms;
    shown.wrap = p.wrap;
    model::screen_buffer s;
    model::reset(s, columns, rows, 0x07);
    model::set_cursor_info(s, {25, 0});
    model::fill_attribute(s, 0x00, columns * rows, {0, 0});
    model::fill_character(s, ' ', columns * rows, {0, 0});

    run_result r;
    // Whether the terminal is known to show what the plan draws: while the findings are out the plan holds back what
    // it does not know; drawn as before the measurement, only a usual terminal shows it.
    const bool usual = !k.ambiguous_wide && !k.emoji_wide && !k.reads_bytes && !k.immediate_wrap;
    bool right = true;
    const auto replan = [&] {
        const measure::glyph_plan next = measure::plan(f, cp437::utf8);
        if (measure::needs_repaint(p, next)) {
            vt::forget(shown);
            model::touch_all(s);
            right = true;  // painted again with what the terminal does
            t.scrolls = 0;
        }
        p = next;
        shown.wrap = p.wrap;
    };
    const auto take_replies = [&] {
        std::size_t at = 0;
        while ((at = t.replies.find("\x1b[", at)) != std::string::npos) {
            int row = 0;
            int column = 0;
            char final = 0;
            if (std::sscanf(t.replies.c_str() + at, "\x1b[%d;%d%c", &row, &column, &final) == 3 && final == 'R') {
                EXPECT_TRUE(measure::take_report(f, probes, row, column))
                    << k.name << ": report " << row << ";" << column;
            }
            at += 2;
        }
        t.replies.clear();
        replan();
    };
    std::mt19937 random(5);
    std::optional<std::string> pending_replies;
    for (int refresh = 0; refresh < 40; ++refresh) {
        for (int frame = 0; frame < 80; ++frame) {
            s.attribute = static_cast<std::uint16_t>(random() & 0xFFU);
            const bool corner = random() % 50 == 0;
            model::set_position(s, {static_cast<std::int16_t>(corner ? columns - 1 : random() % columns),
                                    static_cast<std::int16_t>(corner ? rows - 1 : random() % rows)});
            s.cells[static_cast<std::size_t>(s.cursor.y * columns + s.cursor.x)] =
                model::cell{static_cast<std::uint8_t>(random()), 1, s.attribute};
            s.touched = true;
        }
        std::string out = refresh == 0 ? measure::probe_bytes(probes) : "";
        vt::render(s, shown, out, false);
        t.feed(out);
        if (refresh == 0) {
            pending_replies = t.replies;  // the link holds the reports until their time
            t.replies.clear();
            for (const model::cell& c : s.cells) {
                r.held_at_first += c.dirty;
            }
        }
        if (refresh == k.answers_at && pending_replies) {
            t.replies = *pending_replies;
            take_replies();
        }
        if (refresh == k.give_up_at && !measure::settled(f)) {
            measure::give_up(f);
            replan();
            right = usual;
        }
        if (!right) { continue; }
        r.scrolls_measured = std::max(r.scrolls_measured, t.scrolls);
        for (int y = 0; y < rows && r.first_wrong.empty(); ++y) {
            for (int x = 0; x < columns && r.first_wrong.empty(); ++x) {
                const model::cell& m = model::at(s, x, y);
                if (m.dirty != 0) { continue; }  // held back: the terminal shows what it showed
                const int want = shown_as(p, m, x == columns - 1 && y == rows - 1);
                if (t.at(x, y).byte != want) {
                    r.first_wrong = "refresh " + std::to_string(refresh) + " at " + where(x, y) + ": " +
                                    std::to_string(t.at(x, y).byte) + " for " + std::to_string(want);
                }
            }
        }
    }
    // The closing, drawn whole once the run has stopped waiting for the reports.
    model::fill_attribute(s, 0x00, columns * rows, {0, 0});
    model::fill_character(s, ' ', columns * rows, {0, 0});
    model::set_position(s, {0, 24});
    for (const char c : std::string("*** banner ***\n*  orvexss  *\n")) {
        model::put(s, static_cast<std::uint8_t>(c == '\n' ? '\r' : c));
        if (c == '\n') { model::put(s, '\n'); }
    }
    s.attribute = 0x07;
    std::string out;
    vt::render(s, shown, out, true);
    t.feed(out);
    r.scrolls_measured = std::max(r.scrolls_measured, t.scrolls);
    for (int y = 0; y < rows && r.closing_wrong.empty(); ++y) {
        for (int x = 0; x < columns && r.closing_wrong.empty(); ++x) {
            const model::cell& m = model::at(s, x, y);
            if (t.at(x, y).byte != (m.ch == 0 ? ' ' : m.ch) || t.at(x, y).bg != vt_test::bg_parameter(m.attribute) ||
                m.dirty != 0) {
                r.closing_wrong = where(x, y);
            }
        }
    }
    r.last_plan = p;
    return r;
}
}  // namespace

// Each kind of terminal against the promises: once the forms are right nothing scrolls and every cell shows what
// the plan draws; the closing screen is exact; the forms are the ones its findings call for; the first refresh
// holds back only the glyphs whose width is not known yet.
TEST(measurement, keeps_every_kind_of_terminal_exact) {
    const auto stand_ins_for = [](bool ambiguous, bool emoji) {
        measure::findings f{ambiguous ? verdict::yes : verdict::no, emoji ? verdict::yes : verdict::no, verdict::no,
                            verdict::no};
        return measure::plan(f, cp437::utf8).forms;
    };
    struct expectation {
        terminal_kind kind;
        cp437::encoding forms;
        vt::wrap_mode wrap;
    };
    for (const expectation& e : {
             expectation{{"narrow", false, false, false, false, true, 1, 20}, cp437::utf8, vt::wrap_mode::deferred},
             expectation{{"ambiguous wide", true, false, false, false, true, 1, 20},
                         stand_ins_for(true, false),
                         vt::wrap_mode::deferred},
             expectation{{"emoji forms wide", false, true, false, false, true, 1, 20},
                         stand_ins_for(false, true),
                         vt::wrap_mode::deferred},
             expectation{{"both wide", true, true, false, false, true, 2, 20},
                         stand_ins_for(true, true),
                         vt::wrap_mode::deferred},
             expectation{{"bytes for UTF-8", false, false, true, false, true, 1, 20},
                         cp437::single_byte({}),
                         vt::wrap_mode::deferred},
             expectation{
                 {"wraps at once", false, false, false, true, true, 1, 20}, cp437::utf8, vt::wrap_mode::immediate},
             expectation{{"wide and wraps at once", true, false, false, true, true, 3, 20},
                         stand_ins_for(true, false),
                         vt::wrap_mode::immediate},
             expectation{{"reports but never DA (Eterm)", false, false, true, false, false, 1, 20},
                         cp437::single_byte({}),
                         vt::wrap_mode::deferred},
             expectation{{"mute", false, false, false, false, false, -1, 5}, cp437::utf8, vt::wrap_mode::deferred},
             expectation{{"ambiguous wide, late", true, false, false, false, true, 12, 5},
                         stand_ins_for(true, false),
                         vt::wrap_mode::deferred},
             expectation{{"wraps at once, late", false, false, false, true, true, 12, 5},
                         cp437::utf8,
                         vt::wrap_mode::immediate},
         }) {
        const terminal_kind& k = e.kind;
        const run_result r = play(k);
        EXPECT_EQ(r.scrolls_measured, 0) << k.name;
        EXPECT_EQ(r.first_wrong, "") << k.name;
        EXPECT_EQ(r.closing_wrong, "") << k.name;
        EXPECT_EQ(r.last_plan.forms, e.forms) << k.name;
        EXPECT_EQ(r.last_plan.wrap, e.wrap) << k.name;
        // The first refresh holds back the frames' glyphs outside ASCII and the corner, nothing else: a cleared
        // screen goes at once.
        EXPECT_GT(r.held_at_first, 0) << k.name;
        EXPECT_LT(r.held_at_first, 80) << k.name;
    }
}

// A narrow terminal, and one that never answers, get the stream of today once the findings are in: the held cells go
// in their own forms, and every later render is the one the renderer makes without a measurement. Before, no glyph
// outside ASCII goes.
TEST(measurement, a_narrow_or_mute_terminal_gets_the_stream_of_today) {
    for (const bool answers : {true, false}) {
        model::screen_buffer with;
        model::reset(with, 80, 25, 0x07);
        model::fill_character(with, ' ', 2000, {0, 0});
        model::screen_buffer without = with;
        std::mt19937 random(9);
        const std::vector<measure::probe> probes = measure::probes(80, 25, cp437::utf8);
        measure::findings f = measure::before_reports(probes);
        measure::glyph_plan p = measure::plan(f, cp437::utf8);
        vt::terminal_state shown_with;
        shown_with.glyphs = &p.forms;
        shown_with.wrap = p.wrap;
        vt::terminal_state shown_without;
        for (int refresh = 0; refresh < 10; ++refresh) {
            for (int k = 0; k < 50; ++k) {
                const auto x = static_cast<std::int16_t>(random() % 80);
                const auto y = static_cast<std::int16_t>(random() % 25);
                const auto ch = static_cast<std::uint8_t>(random());
                for (model::screen_buffer* s : {&with, &without}) {
                    model::set_position(*s, {x, y});
                    s->attribute = static_cast<std::uint16_t>(ch ^ 0x5AU);
                    model::put(*s, ch == '\n' || ch == '\r' || ch == '\t' || ch == 7 || ch == 8 ? 'Q' : ch);
                }
            }
            if (refresh == 3) {
                if (answers) {
                    vt_test::terminal narrow(80, 25);
                    narrow.feed(measure::probe_bytes(probes));
                    int row = 0;
                    int column = 0;
                    for (std::size_t at = 0;
                         std::sscanf(narrow.replies.c_str() + at, "\x1b[%d;%dR", &row, &column) == 2;
                         at = narrow.replies.find('R', at) + 1) {
                        EXPECT_TRUE(measure::take_report(f, probes, row, column));
                    }
                    EXPECT_TRUE(measure::settled(f));
                } else {
                    measure::give_up(f);
                }
                p = measure::plan(f, cp437::utf8);
                EXPECT_EQ(p.forms, cp437::utf8);
                shown_with.wrap = p.wrap;
            }
            std::string a;
            std::string b;
            vt::render(with, shown_with, a, false);
            vt::render(without, shown_without, b, false);
            if (refresh > 3) { EXPECT_EQ(a, b) << "refresh " << refresh << (answers ? ", narrow" : ", mute"); }
            if (refresh < 3) {
                for (const char c : a) {
                    ASSERT_LT(static_cast<unsigned char>(c), 0x80U) << "a glyph went before its width was known";
                }
            }
        }
    }
}
