// The real program on a pty of our own whose size changes many times during the run.
#include "pty.hpp"

#include <gtest/gtest.h>
#include <iostream>
#include <random>
#include <sys/wait.h>

using namespace std::chrono_literals;
namespace pty = e2e::pty;

namespace {
const std::string binary = ORVEXSS_BINARY;
constexpr auto refresh_interval = 50ms;  // the program refreshes the terminal 20 times a second
// The rows a normal end leaves on a terminal of `rows` rows, at least 48 columns wide: the banner from column 0 of
// row 24 (or the last row), each of its four line ends and the shutdown's one more scrolling on the last row.
struct closing {
    std::vector<std::string> rows;
    int cursor_row;
};
closing closing_on(int rows) {
    closing c{std::vector<std::string>(static_cast<std::size_t>(rows)), std::min(24, rows - 1)};
    for (int line = 0; line < 5; ++line) {
        if (line < 4) {
            c.rows[static_cast<std::size_t>(c.cursor_row)] = pty::banner_lines[static_cast<std::size_t>(line)];
        }
        if (c.cursor_row == rows - 1) {
            c.rows.erase(c.rows.begin());
            c.rows.emplace_back();
        } else {
            ++c.cursor_row;
        }
    }
    return c;
}

// What the terminal showed of a checked stretch: nothing outside its size, no wrap or scroll of its own, and, for
// frames, no glyph beyond the saver's 80 by 25 screen.
void expect_inside(const pty::grid& g, const std::string& label, bool frames = true) {
    EXPECT_EQ(g.faults, "") << label;
    if (!frames) { return; }
    for (int y = 0; y < g.rows; ++y) {
        for (int x = 0; x < g.columns; ++x) {
            const std::string& glyph = g.cells[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)];
            if ((x >= 80 || y >= 25) && glyph != " ") {
                ADD_FAILURE() << label << ": '" << glyph << "' at " << x << "," << y;
                return;
            }
        }
    }
}
}  // namespace

TEST(saver_on_a_pty, resizes_keep_every_glyph_inside_and_the_banner_where_the_last_size_puts_it) {
    struct finale {
        int columns;
        int rows;
    };
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("random seed " + std::to_string(seed));
    std::mt19937 random(seed);
    const auto between = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    int resizes = 0;
    int looked_again = 0;
    std::size_t glyphs_checked = 0;
    for (const finale last : {finale{80, 25}, finale{100, 30}, finale{60, 12}}) {
        const std::string label = "ending on " + std::to_string(last.columns) + "x" + std::to_string(last.rows);
        pty::session s = pty::start({binary});
        ASSERT_TRUE(pty::pump_until(
            s, [&] { return s.output.size() > 200; }, 5s))
            << label;
        for (int step = 0; step < 60; ++step) {
            int columns = between(1, 300);
            int rows = between(1, 100);
            if (step == 0 || step == 1) {
                columns = rows = 1;  // the extremes first
            } else if (step == 2) {
                columns = 300;
                rows = 100;
            }
            if (step % 12 == 11) {
                // A burst: many sizes at once, of which only the last counts.
                for (int k = 0; k < 10; ++k) {
                    pty::resize(s, between(1, 300), between(1, 100));
                    ++resizes;
                }
            }
            pty::resize(s, columns, rows);
            ++resizes;
            // A stretch of output as long as a refresh interval, once a refresh at the new size has come. On a
            // loaded machine the program may see the size later and still draw at the old one: a stretch with
            // faults is looked at again later, and only a fault that stays counts.
            pty::grid g = pty::make_grid(columns, rows, false);
            for (int look = 0; look < 2 && (look == 0 || !g.faults.empty()); ++look) {
                pty::pump(s, look == 0 ? refresh_interval + 5ms : 200ms);
                const std::size_t from = s.output.size();
                pty::pump(s, refresh_interval + 5ms);
                g = pty::make_grid(columns, rows, false);
                pty::feed(g, s.output.substr(from));
                looked_again += look;
            }
            expect_inside(g, label + ", " + std::to_string(columns) + "x" + std::to_string(rows));
            glyphs_checked += g.glyphs_checked;
        }
        pty::resize(s, last.columns, last.rows);
        ++resizes;
        const std::size_t final_size_from = s.output.size();
        // The repaint at the last size starts afresh, colours first ("ESC [ 0 ;"); then a refresh more.
        EXPECT_TRUE(pty::pump_until(
            s, [&] { return s.output.find("\x1b[0;", final_size_from) != std::string::npos; }, 5s));
        pty::pump(s, refresh_interval + 10ms);
        const std::size_t settled_from = s.output.size();
        pty::type(s, "q");
        ASSERT_TRUE(pty::wait_exit(s, 5s)) << label;
        EXPECT_TRUE(WIFEXITED(s.status) && WEXITSTATUS(s.status) == 0) << label << ": status " << s.status;
        EXPECT_TRUE(pty::same_mode(pty::mode(s), s.before)) << label;
        EXPECT_EQ(pty::whole_elements(s.output), "") << label;
        pty::grid settled = pty::make_grid(last.columns, last.rows, false);
        pty::feed(settled, s.output.substr(settled_from));
        expect_inside(settled, label + ", the closing", false);
        // The screen from the resize on: the repaint at the new size covers every cell, then the closing.
        pty::grid shown = pty::make_grid(last.columns, last.rows, false);
        pty::feed(shown, s.output.substr(final_size_from));
        const closing want = closing_on(last.rows);
        for (int y = 0; y < last.rows; ++y) {
            std::string row = want.rows[static_cast<std::size_t>(y)];
            row.resize(static_cast<std::size_t>(last.columns), ' ');
            EXPECT_EQ(pty::row_text(shown, y), row) << label << ", row " << y;
        }
        EXPECT_EQ(shown.x, 0) << label;
        EXPECT_EQ(shown.y, want.cursor_row) << label;
        pty::end(s);
    }
    EXPECT_GT(glyphs_checked, 10000U);
    std::cout << "  " << resizes << " resizes, " << glyphs_checked << " glyphs checked against the size, "
              << looked_again << " stretches looked at again\n";
}
