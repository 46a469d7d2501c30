// The console as the frame loop changes it between two redraws, kept in memory: what the frames write lands in a
// screen buffer model, what the program reads back comes from it, and at a redraw the console gets only what changed.
// A console call costs a round trip to the console host (under Wine, to its server as well), and the frames make
// four of them each; the console shows its buffer only at its own redraws. Pure: no system call, so the tests play
// it anywhere, and the back-end does the calls it decides on.
#pragma once

#include "backend.hpp"
#include "screen_model.hpp"

#include <cstdint>
#include <vector>

namespace nt_console::shadow {

// Cells from (left, top) to (right, bottom), inclusive; none when right < left.
struct rectangle {
    std::int16_t left{0};
    std::int16_t top{0};
    std::int16_t right{-1};
    std::int16_t bottom{-1};
    [[nodiscard]] bool empty() const { return right < left || bottom < top; }
    friend bool operator==(rectangle, rectangle) = default;
};

struct state {
    model::screen_buffer screen;
    backend::buffer_info console{};      // the console's own record when it was last read: window and largest window
    rectangle changed;                   // cells written since the console last got them
    backend::coord sent_cursor{0, 0};    // what the console holds, as far as this record knows
    std::uint16_t sent_attribute{0x07};  //
    backend::cursor_info sent_record{25, 1};
    bool failed{false};  // the console refused what a redraw sent: the next call fails in its place
};

// The console as it is: its record, its cursor record and its cells, row after row, whole.
void take(state& s, const backend::buffer_info& info, const backend::cursor_info& cursor,
          const std::vector<model::cell>& cells);

// The console's record read afresh at a redraw (it may have been resized meanwhile): the window and the largest window
// are taken; a buffer of another size is taken whole, the cells that still fit kept and all of them sent again.
void look(state& s, const backend::buffer_info& info);

// The console operations, as the console answers them.
void describe(const state& s, backend::buffer_info& out);
bool set_position(state& s, backend::coord at);
void set_attribute(state& s, std::uint16_t word);
bool set_cursor_info(state& s, const backend::cursor_info& in);
std::uint32_t fill_attribute(state& s, std::uint16_t word, std::uint32_t count, backend::coord start);
std::uint32_t fill_character(state& s, std::uint8_t ch, std::uint32_t count, backend::coord start);

// A byte of standard output. BEL is the console's to sound: false, and the byte must go to the console itself,
// after a redraw, where it changes nothing on the screen.
bool put(state& s, std::uint8_t byte);

// What a redraw sends: the cells of `area` (row after row, as the model holds them), the cursor when `cursor` tells
// it moved, the current attribute, the cursor record; `rewritten` counts the cells of the area written since the last
// redraw, of `cells` in the buffer.
struct redraw {
    rectangle area;
    std::vector<model::cell> cells;
    bool cursor{false};
    bool attribute{false};
    bool record{false};
    std::size_t rewritten{0};
};

// The redraw due now; the record takes it as sent. The back-end calls `refused` when the console did not take it.
redraw next_redraw(state& s);
void refused(state& s);

// The refusal of the last redraw, reported by the first call after it: true once, then the record is clear. Asked
// by every call of every frame, so it costs a test while nothing failed.
inline bool take_failure(state& s) {
    if (!s.failed) { return false; }
    s.failed = false;
    return true;
}

}  // namespace nt_console::shadow
