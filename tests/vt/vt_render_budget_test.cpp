// The renderer cut short: a budget that ends a render early, and a terminal that took only part of a render. Either
// way the renders after bring the terminal to what the screen buffer model holds.
#include "screen_model.hpp"
#include "sim_terminal.hpp"
#include "vt_render.hpp"

#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

namespace model = nt_console::model;
namespace vt = nt_console::vt;

namespace {
// The model's cells as a terminal that was fed a render's bytes must show them.
void expect_shows(sim_terminal::terminal& t, const model::screen_buffer& s, const std::string& what) {
    ASSERT_EQ(t.stray, "") << what;
    for (int y = 0; y < s.rows; ++y) {
        for (int x = 0; x < s.columns; ++x) {
            const model::cell& m = model::at(s, x, y);
            const sim_terminal::cell& c = t.at(x, y);
            ASSERT_EQ(c.byte, m.ch == 0 ? ' ' : m.ch) << what << " at " << x << "," << y;
            if (m.ch != ' ') {
                ASSERT_EQ(c.fg, sim_terminal::fg_parameter(m.attribute)) << what << " at " << x << "," << y;
            }
            ASSERT_EQ(c.bg, sim_terminal::bg_parameter(m.attribute)) << what << " at " << x << "," << y;
        }
    }
}

// Ends of the whole elements of `bytes`: escape sequences and UTF-8 characters.
std::vector<std::size_t> element_ends(const std::string& bytes) {
    std::vector<std::size_t> ends;
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c == 0x1B) {
            i += 2;
            while (static_cast<unsigned char>(bytes[i]) < 0x40) {
                ++i;
            }
            ++i;
        } else {
            i += c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        }
        ends.push_back(i);
    }
    return ends;
}

void scribble(model::screen_buffer& s, std::mt19937& random, int count) {
    for (int k = 0; k < count; ++k) {
        s.attribute = static_cast<std::uint16_t>(random() & 0xFFU);
        model::set_position(s, {static_cast<std::int16_t>(random() % static_cast<unsigned>(s.columns)),
                                static_cast<std::int16_t>(random() % static_cast<unsigned>(s.rows))});
        model::put(s, static_cast<std::uint8_t>(random() % 8 == 0 ? ' ' : random()));
    }
}
}  // namespace

// A budget ends a render early; the renders after it go on from the first cell left out, and together they bring
// the terminal to the model.
TEST(render, a_budget_leaves_the_rest_for_the_next_renders) {
    model::screen_buffer s;
    model::reset(s, 80, 25, 0x07);
    vt::terminal_state shown;
    sim_terminal::terminal t(80, 25);
    std::mt19937 random(3);
    model::fill_character(s, ' ', 2000, {0, 0});
    scribble(s, random, 3000);
    std::size_t renders = 0;
    for (;;) {
        std::string out;
        vt::render(s, shown, out, true, 300);
        if (out.empty()) { break; }
        EXPECT_LT(out.size(), 300U + 40U) << "one cell's bytes at most past the budget";
        t.feed(out);
        ++renders;
    }
    EXPECT_GT(renders, 20U);
    expect_shows(t, s, "budgeted renders");
    EXPECT_EQ(t.x, s.cursor.x);  // parked by the render that sent the last cell
    EXPECT_EQ(t.y, s.cursor.y);
}

// The terminal takes any whole-element prefix of a render and nothing more; what it did not take goes again, and
// the closing drawn against that shows exactly the model.
TEST(take_back, the_cells_the_terminal_never_took_go_again) {
    std::mt19937 random(11);
    for (int trial = 0; trial < 200; ++trial) {
        model::screen_buffer s;
        model::reset(s, 20, 6, 0x07);
        vt::terminal_state shown;
        shown.repeats = trial % 2 == 1;  // every other trial, a terminal that repeats
        sim_terminal::terminal t(20, 6);
        model::set_cursor_info(s, {25, 0});
        model::fill_character(s, ' ', 120, {0, 0});
        std::string out;
        vt::render(s, shown, out, false);
        t.feed(out);
        scribble(s, random, 60);
        out.clear();
        vt::render(s, shown, out, false);
        const std::vector<std::size_t> ends = element_ends(out);
        const std::size_t sent = random() % 4 == 0 ? 0 : ends[random() % ends.size()];
        t.feed(out.substr(0, sent));
        vt::take_back(s, shown, sent);
        // The closing: a clear and a line, rendered whole, parked.
        model::fill_attribute(s, 0x07, 120, {0, 0});
        model::fill_character(s, ' ', 120, {0, 0});
        model::set_position(s, {0, 5});
        scribble(s, random, trial % 3);
        s.attribute = 0x0E;
        model::set_position(s, {0, 5});
        model::put(s, '*');
        out.clear();
        vt::render(s, shown, out, true);
        t.feed(out);
        expect_shows(t, s, "trial " + std::to_string(trial) + " cut at " + std::to_string(sent));
        EXPECT_EQ(t.x, s.cursor.x);
        EXPECT_EQ(t.y, s.cursor.y);
        EXPECT_EQ(t.fg, sim_terminal::fg_parameter(s.attribute));
        EXPECT_FALSE(t.cursor_visible);
    }
}
