// The picture a terminal is shown when the frame loop rests between refreshes: the saver's frames over the in-memory
// console, as many between two refreshes as the rest decisions let through, and at each refresh what the renderer
// would send. Nearly every cell has been drawn again since the last refresh, and the colours, glyphs and cells keep
// the shares of the draw tables.
#include "nt_console.hpp"
#include "orvexss.hpp"
#include "rest.hpp"
#include "support.hpp"
#include "vt_render.hpp"

#include <array>
#include <cmath>
#include <string>
#include <vector>

namespace memory = nt_console::memory;
namespace rest = nt_console::rest;

namespace {
constexpr int columns = 80;
constexpr int rows = 25;
constexpr std::size_t corner = columns * rows - 1;  // the frames never reach it

// Pearson's statistic of `counts` against the shares `weights` (any scale; a weight of 0 must see no count) and its
// critical value at 1 %, by the Wilson-Hilferty approximation: false when the counts do not fit the shares.
bool fits(const std::vector<double>& counts, const std::vector<double>& weights, const char* what) {
    double total = 0;
    double weight_sum = 0;
    for (std::size_t i = 0; i < counts.size(); ++i) {
        total += counts[i];
        weight_sum += weights[i];
    }
    double statistic = 0;
    int categories = 0;
    for (std::size_t i = 0; i < counts.size(); ++i) {
        if (weights[i] == 0) {
            EXPECT_EQ(counts[i], 0) << what << " " << i;
            continue;
        }
        const double expected = total * weights[i] / weight_sum;
        statistic += (counts[i] - expected) * (counts[i] - expected) / expected;
        ++categories;
    }
    const double df = categories - 1;
    const double z = 2.3263;  // the standard normal's 99th percentile
    const double critical = df * std::pow(1 - 2 / (9 * df) + z * std::sqrt(2 / (9 * df)), 3);
    std::cout << "  " << what << ": chi-square " << statistic << " over " << df << " degrees of freedom, at 1 % "
              << critical << "\n";
    return statistic < critical;
}

// A cell's shares, as the draw tables put them (column 0 and row 0 half; the corner's frames at column 78 of row 22).
std::vector<double> cell_weights() {
    std::vector<double> w(columns * rows);
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < columns; ++x) {
            w[static_cast<std::size_t>(y * columns + x)] = (x == 0 ? 0.5 : 1.0) * (y == 0 ? 0.5 : 1.0);
        }
    }
    w[corner] = 0;
    w[22 * columns + 78] += 2.25;
    return w;
}

// A colour's shares among the frames that set it, by the console's number for it: positions 0 to 14, the 0 half as
// often (a draw of 15 ends the frame).
std::vector<double> colour_weights() {
    std::vector<double> w(16, 0.0);
    for (std::size_t position = 0; position < nt_console::color_count; ++position) {
        w[nt_console::color_value[position]] = position == 0 ? 0.5 : 1.0;
    }
    return w;
}

// What a cell shows of the character drawn: 0 to 255, the ends half as often; 7, 9, 10 and 13 as Q; NUL as a space;
// a backspace moves the cursor and writes nothing.
std::vector<double> glyph_weights() {
    std::vector<double> w(256, 1.0);
    w[32] += 0.5;
    w[0] = 0;
    w[255] = 0.5;
    for (const int code : {7, 9, 10, 13}) {
        w['Q'] += 1;
        w[static_cast<std::size_t>(code)] = 0;
    }
    w[8] = 0;
    return w;
}
}  // namespace

TEST(picture, at_each_refresh_nearly_every_cell_is_new_and_keeps_the_draw_tables_shares) {
    memory::reset(columns, rows, 0x07);
    nt_console::start();
    saver::run_state state{};
    saver::reset(state.gen, 20261222);
    nt_console::clear_screen(nt_console::color_type::BLACK);
    rest::state resting{};
    rest::reset(resting, columns * rows, 0.05);
    nt_console::vt::terminal_state shown{};
    std::string out;
    std::vector<double> foreground(16);
    std::vector<double> background(16);
    std::vector<double> glyph(256);
    std::vector<double> drawn(columns * rows);
    double seen = 0;
    double rewritten = 0;
    constexpr int refreshes = 60;
    for (int refresh = 0; refresh <= refreshes; ++refresh) {
        memory::clear_journal();
        do {
            saver::asdf(state);  // one frame per key poll, as the loop runs; the poll rests once they are enough
        } while (!rest::frame(resting));
        nt_console::model::screen_buffer& screen = memory::screen();
        if (refresh > 0) {  // the first refresh starts from the cleared screen
            for (std::size_t i = 0; i < corner; ++i) {
                const nt_console::model::cell& c = screen.cells[i];
                seen += 1;
                rewritten += c.dirty;
                foreground[c.attribute & 0xFU] += 1;
                background[(c.attribute >> 4U) & 0xFU] += 1;
                glyph[c.ch] += 1;
            }
            for (const memory::entry& e : memory::journal()) {
                if (e.what == memory::op::write_stdout && e.ok) {
                    drawn[static_cast<std::size_t>(e.y * columns + e.x)] += 1;
                }
            }
        }
        out.clear();
        nt_console::vt::render(screen, shown, out, false);  // the refresh: what the terminal is sent
        rest::refreshed(resting, shown.marks.size(), out.size(), rest::no_budget, false);
    }
    const double share = rewritten / seen;
    std::cout << "  " << refreshes << " refreshes of " << resting.enough << " frames: " << share
              << " of the cells drawn again between two\n";
    EXPECT_GE(share, 0.9999);
    EXPECT_TRUE(fits(foreground, colour_weights(), "foregrounds"));
    EXPECT_TRUE(fits(background, colour_weights(), "backgrounds"));
    EXPECT_TRUE(fits(glyph, glyph_weights(), "glyphs"));
    EXPECT_TRUE(fits(drawn, cell_weights(), "cells drawn"));
}
