// The picture a terminal is shown when the frame loop rests between refreshes: the saver's frames over the in-memory
// console, as many between two refreshes as the rest decisions let through, and at each refresh what the renderer
// sends. What the cells show then, and where the frames wrote, against the shares of the draw tables, by Pearson's
// chi-square at 1 %. Shared by the picture test, which judges, and bench_model, which prints.
#pragma once

#include "memory_console.hpp"
#include "nt_console.hpp"
#include "orvexss.hpp"
#include "rest.hpp"
#include "vt_render.hpp"

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace picture {

inline constexpr int columns = 80;
inline constexpr int rows = 25;
inline constexpr std::size_t corner = columns * rows - 1;  // the frames never reach it

// Pearson's statistic of counts against shares (any scale), and its critical value at 1 % by the Wilson-Hilferty
// approximation; `strays` counts what fell where a share is 0.
struct fit {
    double statistic = 0;
    double critical = 0;
    double strays = 0;
    [[nodiscard]] bool fits() const { return statistic < critical && strays == 0; }
};

inline fit chi_square(const std::vector<double>& counts, const std::vector<double>& weights) {
    fit f;
    double total = 0;
    double weight_sum = 0;
    for (std::size_t i = 0; i < counts.size(); ++i) {
        total += counts[i];
        weight_sum += weights[i];
    }
    int categories = 0;
    for (std::size_t i = 0; i < counts.size(); ++i) {
        if (weights[i] == 0) {
            f.strays += counts[i];
            continue;
        }
        const double expected = total * weights[i] / weight_sum;
        f.statistic += (counts[i] - expected) * (counts[i] - expected) / expected;
        ++categories;
    }
    const double df = categories - 1;
    const double z = 2.3263;  // the standard normal's 99th percentile
    f.critical = df * std::pow(1 - 2 / (9 * df) + z * std::sqrt(2 / (9 * df)), 3);
    return f;
}

// A cell's share of the frames, as the draw tables put it: column 0 and row 0 half; the corner's frames at column 78
// of row 22.
inline std::vector<double> cell_weights() {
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

// A colour's share among the frames that set it, by the console's number for it: positions 0 to 14, the 0 half as
// often (a draw of 15 ends the frame).
inline std::vector<double> colour_weights() {
    std::vector<double> w(16, 0.0);
    for (std::size_t position = 0; position < nt_console::color_count; ++position) {
        w[nt_console::color_value[position]] = position == 0 ? 0.5 : 1.0;
    }
    return w;
}

// What a cell shows of the character drawn: 0 to 255, the ends half as often; 7, 9, 10 and 13 as Q; NUL as a space;
// a backspace moves the cursor and writes nothing.
inline std::vector<double> glyph_weights() {
    std::vector<double> w(256, 1.0);
    w[' '] += 0.5;
    w[0] = 0;
    w[255] = 0.5;
    for (const int code : {7, 9, 10, 13}) {
        w['Q'] += 1;
        w[static_cast<std::size_t>(code)] = 0;
    }
    w[8] = 0;
    return w;
}

struct run {
    int refreshes = 0;
    std::uint64_t frames_between = 0;
    double seen = 0;       // cells at the refreshes, the corner left out
    double rewritten = 0;  // of which written since the refresh before
    fit foreground, background, glyph, drawn;
};

// `refreshes` refreshes, after the first, which starts from the cleared screen.
inline run play(int refreshes, std::uint64_t seed) {
    namespace memory = nt_console::memory;
    memory::reset(columns, rows, 0x07);
    nt_console::start();
    saver::run_state state{};
    saver::reset(state.gen, seed);
    nt_console::clear_screen(nt_console::color_type::BLACK);
    nt_console::rest::state resting{};
    nt_console::rest::reset(resting, columns * rows);
    nt_console::vt::terminal_state shown{};
    std::string out;
    std::vector<double> foreground(16);
    std::vector<double> background(16);
    std::vector<double> glyph(256);
    std::vector<double> drawn(columns * rows);
    run r;
    r.refreshes = refreshes;
    r.frames_between = resting.enough;
    for (int refresh = 0; refresh <= refreshes; ++refresh) {
        memory::clear_journal();
        do {
            saver::asdf(state);  // one frame per key poll, as the loop runs; the poll rests once they are enough
        } while (!nt_console::rest::frame(resting));
        nt_console::model::screen_buffer& screen = memory::screen();
        if (refresh > 0) {
            for (std::size_t i = 0; i < corner; ++i) {
                const nt_console::model::cell& c = screen.cells[i];
                r.seen += 1;
                r.rewritten += c.dirty;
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
        nt_console::rest::refreshed(resting, shown.marks.size(), out.size(), nt_console::rest::no_budget, false);
    }
    r.foreground = chi_square(foreground, colour_weights());
    r.background = chi_square(background, colour_weights());
    r.glyph = chi_square(glyph, glyph_weights());
    r.drawn = chi_square(drawn, cell_weights());
    return r;
}

}  // namespace picture
