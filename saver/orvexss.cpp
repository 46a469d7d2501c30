// The main procedure orvexss with its frame loop and closing banner, and the drawing procedures asdf and color_line.
#include "orvexss.hpp"

#include "named_error.hpp"
#include "nt_console.hpp"
#include "text_io.hpp"

#include <string>

namespace saver {

namespace {
using nt_console::color_type;

std::optional<std::uint64_t> fixed_seed;

// A range-checked store: the value is tested first and the target keeps its old value when it is refused.
void store(int& target, int value, int low, int high, const char* site) {
    if (value < low || value > high) { throw runtime::range_error{site}; }
    target = value;
}

}  // namespace

// The frame's calls, the generator's draws above all, are inlined into it: left as calls across units, they made a
// frame a quarter dearer, and the frames are most of what a run costs. GCC's and Clang's attribute; MSVC ignores it.
[[gnu::flatten]] void asdf(run_state& state) {
    try {
        store(state.x, scaled_draw(state.gen, 80.0F), 0, 80, "orvexss:68");
        store(state.y, scaled_draw(state.gen, 25.0F), 0, 25, "orvexss:69");
        // The bottom-right cell would scroll the screen: its frames go to column 78 of row 22.
        if ((state.x == 79 || state.x == 80) && (state.y == 24 || state.y == 25)) {
            state.x = 78;
            state.y = 22;
        }
        // Factor 15.0 over positions 0..14: a draw of 15 ends the frame. Here and at the cursor step below, a value
        // out of range ends the frame with a range error that the guard only discards: ending it at the check has
        // the same effect without the cost of raising, which nine frames in a hundred would pay.
        const int foreground = scaled_draw(state.gen, 15.0F);
        if (foreground >= nt_console::color_count) { return; }
        nt_console::set_foreground(static_cast<color_type>(foreground));
        const int background = scaled_draw(state.gen, 15.0F);
        if (background >= nt_console::color_count) { return; }
        nt_console::set_background(static_cast<color_type>(background));
        state.ch = static_cast<std::uint8_t>(scaled_draw(state.gen, 255.0F));  // always 0..255
        if (state.ch == 7 || state.ch == 9 || state.ch == 10 || state.ch == 13) {
            state.ch = 'Q';  // BEL, TAB, LF and CR would not land in the cell
        }
        // Row first, then column: x of 80 or y of 25 is beyond the screen's cells.
        if (state.y > nt_console::y_last || state.x > nt_console::x_last) { return; }
        const auto row = static_cast<std::int16_t>(state.y);
        const auto column = static_cast<std::int16_t>(state.x);
        nt_console::goto_xy(column, row);
        text_io::put(static_cast<char>(state.ch));
    } catch (...) {
        // Deliberate: a failed frame is dropped and the loop draws the next one.
    }
}

void color_line(run_state& state, std::string_view line) {
    std::string copy;  // the private copy, released on every path when it goes out of scope
    try {
        copy.assign(line);
        const std::size_t n = copy.size();
        for (std::size_t i = 0; i < n; ++i) {
            // 1..14: BLUE to WHITE, never BLACK.
            nt_console::set_foreground(static_cast<color_type>(scaled_draw(state.gen, 13.0F) + 1));
            text_io::put(copy[i]);
        }
    } catch (...) {
        // Deliberate: a line that meets an error ends there, and the caller goes on with the next one.
    }
}

void orvexss() {
    run_state state{};
    reset(state.gen, fixed_seed ? *fixed_seed : clock_seed());
    nt_console::clear_screen(color_type::BLACK);
    nt_console::set_cursor(false);
    do {
        asdf(state);
    } while (!nt_console::key_available());  // the key is left waiting for whatever reads the console next
    nt_console::clear_screen(color_type::BLACK);
    nt_console::goto_xy(0, 24);
    for (const std::string_view line : banner) {
        color_line(state, line);
    }
    nt_console::set_foreground(color_type::GRAY);
}

void use_seed(std::optional<std::uint64_t> seed) { fixed_seed = seed; }

}  // namespace saver
