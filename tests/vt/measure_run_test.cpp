// The measurement of the terminal played whole against simulated terminals that draw glyphs wide, read bytes, wrap
// at once, answer late or never: the reports read off their answers as the pacing reads them, and what the screen
// shows refresh by refresh.
#include "cp437.hpp"
#include "measure.hpp"
#include "replies.hpp"
#include "screen_model.hpp"
#include "sim_terminal.hpp"
#include "vt_render.hpp"

#include <gtest/gtest.h>
#include <optional>
#include <random>
#include <utility>

namespace cp437 = nt_console::cp437;
namespace measure = nt_console::measure;
namespace model = nt_console::model;
namespace replies = nt_console::replies;
namespace vt = nt_console::vt;
using measure::verdict;

namespace {
// The cursor-position reports among a terminal's answers, row and column, told from the rest by the classifier the
// pacing reads the keyboard with.
std::vector<std::pair<int, int>> reports_in(const std::string& answers) {
    std::vector<std::pair<int, int>> out;
    for (std::size_t at = 0; at < answers.size();) {
        const replies::classified k = replies::classify(answers.data() + at, answers.size() - at);
        if (k.length == 0) { break; }  // a start whose rest never comes
        if (k.what == replies::reading::answer && k.report) { out.emplace_back(k.row, k.column); }
        at += k.length;
    }
    return out;
}
}  // namespace

namespace {
// A simulated terminal, and when it answers the probes.
struct terminal_kind {
    const char* name;
    bool ambiguous_wide;
    bool emoji_wide;
    bool reads_bytes;
    bool immediate_wrap;
    int answers_at;  // the refresh after which the reports come; -1 never
    int give_up_at;  // the refresh after which the run stops waiting for them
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
    sim_terminal::terminal t(columns, rows);
    t.immediate_wrap = k.immediate_wrap;
    t.reads_bytes = k.reads_bytes;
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
        for (const auto& [row, column] : reports_in(t.replies)) {
            EXPECT_TRUE(measure::take_report(f, probes, row, column)) << k.name << ": report " << row << ";" << column;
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
            if (t.at(x, y).byte != (m.ch == 0 ? ' ' : m.ch) ||
                t.at(x, y).bg != sim_terminal::bg_parameter(m.attribute) || m.dirty != 0) {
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
             expectation{{"narrow", false, false, false, false, 1, 20}, cp437::utf8, vt::wrap_mode::deferred},
             expectation{{"ambiguous wide", true, false, false, false, 1, 20},
                         stand_ins_for(true, false),
                         vt::wrap_mode::deferred},
             expectation{{"emoji forms wide", false, true, false, false, 1, 20},
                         stand_ins_for(false, true),
                         vt::wrap_mode::deferred},
             expectation{
                 {"both wide", true, true, false, false, 2, 20}, stand_ins_for(true, true), vt::wrap_mode::deferred},
             expectation{{"bytes for UTF-8", false, false, true, false, 1, 20},
                         cp437::single_byte({}),
                         vt::wrap_mode::deferred},
             expectation{{"wraps at once", false, false, false, true, 1, 20}, cp437::utf8, vt::wrap_mode::immediate},
             expectation{{"wide and wraps at once", true, false, false, true, 3, 20},
                         stand_ins_for(true, false),
                         vt::wrap_mode::immediate},
             expectation{{"mute", false, false, false, false, -1, 5}, cp437::utf8, vt::wrap_mode::deferred},
             expectation{{"ambiguous wide, late", true, false, false, false, 12, 5},
                         stand_ins_for(true, false),
                         vt::wrap_mode::deferred},
             expectation{
                 {"wraps at once, late", false, false, false, true, 12, 5}, cp437::utf8, vt::wrap_mode::immediate},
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

// A narrow terminal, and one that never answers, get the bytes the renderer sends without a measurement once the
// findings are in: the held cells go in their own forms, and every later render is byte for byte the one made
// without it. Before, no glyph outside ASCII goes.
TEST(measurement, a_narrow_or_mute_terminal_then_gets_the_bytes_sent_without_one) {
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
                    sim_terminal::terminal narrow(80, 25);
                    narrow.feed(measure::probe_bytes(probes));
                    const std::vector<std::pair<int, int>> reports = reports_in(narrow.replies);
                    EXPECT_EQ(reports.size(), probes.size());
                    for (const auto& [row, column] : reports) {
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
