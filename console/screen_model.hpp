// A Windows-style console screen buffer in memory: cells of one byte and one attribute, the cursor, the current
// attribute and the cursor record, changed as the console changes them. Makes no system call.
#pragma once

#include "backend.hpp"

#include <cstdint>
#include <vector>

namespace nt_console::model {

struct cell {
    std::uint8_t ch;
    std::uint8_t dirty;  // written since the renderer last looked; the console itself has no such bit
    std::uint16_t attribute;
};

struct screen_buffer {
    std::int16_t columns{80};
    std::int16_t rows{25};
    std::vector<cell> cells;  // row after row
    backend::coord cursor{0, 0};
    std::uint16_t attribute{0x07};
    backend::cursor_info cursor_record{25, 1};
    bool cursor_record_set{false};  // set_cursor_info has changed the record at least once
    bool touched{false};            // something has changed the buffer since reset
    std::uint64_t beeps{0};         // BEL bytes written
    std::uint64_t scrolls{0};       // rows scrolled off the top
};

// A fresh console: every cell a space in 0x07, current attribute `word`, cursor (0, 0), cursor size 25 and shown.
void reset(screen_buffer& screen, std::int16_t columns, std::int16_t rows, std::uint16_t word);

// New buffer size: the cells that still fit stay, new cells are spaces in 0x07, the cursor is limited to the
// buffer. Every cell counts as written.
void resize(screen_buffer& screen, std::int16_t columns, std::int16_t rows);

// Marks every cell written, so that a renderer sends the whole buffer again.
void touch_all(screen_buffer& screen);

// The record of the buffer query: size, cursor, current attribute, a window covering the whole buffer.
void describe(const screen_buffer& screen, backend::buffer_info& out);

// One byte of standard output as the console handles it: BEL, BS, TAB, LF and CR processed, NUL stored as a space,
// every other byte stored as it is; wrap at once after the last column; scroll when the cursor leaves the last row.
void put(screen_buffer& screen, std::uint8_t byte);

// Characters written from now on take `word`; cells already written keep theirs.
void set_attribute(screen_buffer& screen, std::uint16_t word);

// Succeeds for a cell inside the buffer and moves the cursor there; otherwise fails and changes nothing.
bool set_position(screen_buffer& screen, backend::coord at);

// Succeeds for a size of 1..100 and takes the record, any nonzero flag reading back as 1; otherwise fails.
bool set_cursor_info(screen_buffer& screen, const backend::cursor_info& in);

// Fill `count` cells from `start` onward, row after row, never past the buffer's end; a start outside the buffer
// fills nothing. Return the count done.
std::uint32_t fill_attribute(screen_buffer& screen, std::uint16_t word, std::uint32_t count, backend::coord start);
std::uint32_t fill_character(screen_buffer& screen, std::uint8_t ch, std::uint32_t count, backend::coord start);

inline const cell& at(const screen_buffer& screen, int x, int y) {
    return screen
        .cells[static_cast<std::size_t>(y) * static_cast<std::size_t>(screen.columns) + static_cast<std::size_t>(x)];
}

}  // namespace nt_console::model
