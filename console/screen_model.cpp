// The console screen buffer model: processed output, wrapping, scrolling, fills and cursor, as the Windows console
// does them.
#include "screen_model.hpp"

#include <algorithm>

namespace nt_console::model {

namespace {
constexpr std::uint16_t new_cell_attribute = 0x07;

std::size_t cell_count(const screen_buffer& screen) {
    return static_cast<std::size_t>(std::max<int>(screen.columns, 0)) *
           static_cast<std::size_t>(std::max<int>(screen.rows, 0));
}

cell& cell_at(screen_buffer& screen, int x, int y) {
    return screen
        .cells[static_cast<std::size_t>(y) * static_cast<std::size_t>(screen.columns) + static_cast<std::size_t>(x)];
}

// Row 0 is lost, the rest move up, the new last row is spaces in the current attribute.
void scroll_up(screen_buffer& screen) {
    const auto width = static_cast<std::size_t>(screen.columns);
    std::copy(screen.cells.begin() + static_cast<std::ptrdiff_t>(width), screen.cells.end(), screen.cells.begin());
    std::fill(screen.cells.end() - static_cast<std::ptrdiff_t>(width), screen.cells.end(),
              cell{' ', 1, screen.attribute});
    for (auto& c : screen.cells) {
        c.dirty = 1;
    }
    ++screen.scrolls;
}

// Column 0 of the next row, scrolling when the cursor would leave the last row.
void next_line(screen_buffer& screen) {
    screen.cursor.x = 0;
    if (screen.cursor.y + 1 >= screen.rows) {
        scroll_up(screen);
        screen.cursor.y = static_cast<std::int16_t>(screen.rows - 1);
    } else {
        ++screen.cursor.y;
    }
}

// A cell written at the cursor, which then moves right and wraps at once after the last column.
void store(screen_buffer& screen, std::uint8_t ch) {
    cell_at(screen, screen.cursor.x, screen.cursor.y) = cell{ch, 1, screen.attribute};
    if (screen.cursor.x + 1 >= screen.columns) {
        next_line(screen);
    } else {
        ++screen.cursor.x;
    }
}

template <typename apply_to_cell>
std::uint32_t fill(screen_buffer& screen, std::uint32_t count, backend::coord start, apply_to_cell apply) {
    if (start.x < 0 || start.y < 0 || start.x >= screen.columns || start.y >= screen.rows) {
        return 0;  // the console reports success and does nothing
    }
    const std::size_t first = static_cast<std::size_t>(start.y) * static_cast<std::size_t>(screen.columns) +
                              static_cast<std::size_t>(start.x);
    const std::size_t done = std::min<std::size_t>(count, screen.cells.size() - first);
    screen.touched = true;
    for (std::size_t i = first; i < first + done; ++i) {
        apply(screen.cells[i]);
        screen.cells[i].dirty = 1;
    }
    return static_cast<std::uint32_t>(done);
}
}  // namespace

void reset(screen_buffer& screen, std::int16_t columns, std::int16_t rows, std::uint16_t word) {
    screen.columns = columns;
    screen.rows = rows;
    screen.cells.assign(cell_count(screen), cell{' ', 0, new_cell_attribute});
    screen.cursor = {0, 0};
    screen.attribute = word;
    screen.cursor_record = {25, 1};
    screen.cursor_record_set = false;
    screen.touched = false;
    screen.beeps = 0;
    screen.scrolls = 0;
}

void resize(screen_buffer& screen, std::int16_t columns, std::int16_t rows) {
    std::vector<cell> cells(static_cast<std::size_t>(std::max<int>(columns, 0)) *
                                static_cast<std::size_t>(std::max<int>(rows, 0)),
                            cell{' ', 1, new_cell_attribute});
    const int keep_columns = std::min<int>(columns, screen.columns);
    const int keep_rows = std::min<int>(rows, screen.rows);
    for (int y = 0; y < keep_rows; ++y) {
        for (int x = 0; x < keep_columns; ++x) {
            cells[static_cast<std::size_t>(y) * static_cast<std::size_t>(columns) + static_cast<std::size_t>(x)] =
                at(screen, x, y);
        }
    }
    screen.cells = std::move(cells);
    screen.columns = columns;
    screen.rows = rows;
    screen.cursor.x = static_cast<std::int16_t>(std::clamp<int>(screen.cursor.x, 0, std::max(columns - 1, 0)));
    screen.cursor.y = static_cast<std::int16_t>(std::clamp<int>(screen.cursor.y, 0, std::max(rows - 1, 0)));
    touch_all(screen);
}

void touch_all(screen_buffer& screen) {
    for (auto& c : screen.cells) {
        c.dirty = 1;
    }
}

void describe(const screen_buffer& screen, backend::buffer_info& out) {
    out.size = {screen.columns, screen.rows};
    out.cursor = screen.cursor;
    out.attribute = screen.attribute;
    out.left = 0;
    out.top = 0;
    out.right = static_cast<std::int16_t>(screen.columns - 1);
    out.bottom = static_cast<std::int16_t>(screen.rows - 1);
    out.maximum_window = {screen.columns, screen.rows};
}

void put(screen_buffer& screen, std::uint8_t byte) {
    if (screen.cells.empty()) {
        return;  // a buffer of no cells has nowhere to put anything
    }
    screen.touched = true;
    switch (byte) {
    case 7:  // BEL: the system beep; no cell changes and the cursor stays
        ++screen.beeps;
        break;
    case 8:  // BS: one column left, nothing erased; never back onto the previous row
        if (screen.cursor.x > 0) { --screen.cursor.x; }
        break;
    case 9: {  // TAB: spaces up to the next multiple of 8; reaching the row's end fills it and moves to the next row
        const int stop = (screen.cursor.x / 8 + 1) * 8;
        if (stop >= screen.columns) {
            while (screen.cursor.x < screen.columns - 1) {
                cell_at(screen, screen.cursor.x, screen.cursor.y) = cell{' ', 1, screen.attribute};
                ++screen.cursor.x;
            }
            store(screen, ' ');  // the last column, then the wrap
        } else {
            while (screen.cursor.x < stop) {
                cell_at(screen, screen.cursor.x, screen.cursor.y) = cell{' ', 1, screen.attribute};
                ++screen.cursor.x;
            }
        }
        break;
    }
    case 10:  // LF: column 0 of the next row; the console returns the carriage itself
        next_line(screen);
        break;
    case 13:  // CR: column 0 of the same row
        screen.cursor.x = 0;
        break;
    case 0:  // NUL: stored as a space
        store(screen, ' ');
        break;
    default:  // every other byte is a glyph of the output code page
        store(screen, byte);
        break;
    }
}

void set_attribute(screen_buffer& screen, std::uint16_t word) {
    screen.attribute = word;
    screen.touched = true;
}

bool set_position(screen_buffer& screen, backend::coord at) {
    if (at.x < 0 || at.y < 0 || at.x >= screen.columns || at.y >= screen.rows) { return false; }
    screen.cursor = at;
    screen.touched = true;
    return true;
}

bool set_cursor_info(screen_buffer& screen, const backend::cursor_info& in) {
    if (in.size < 1 || in.size > 100) { return false; }
    screen.cursor_record = {in.size, in.visible != 0 ? 1 : 0};
    screen.cursor_record_set = true;
    screen.touched = true;
    return true;
}

std::uint32_t fill_attribute(screen_buffer& screen, std::uint16_t word, std::uint32_t count, backend::coord start) {
    return fill(screen, count, start, [word](cell& c) { c.attribute = word; });
}

std::uint32_t fill_character(screen_buffer& screen, std::uint8_t ch, std::uint32_t count, backend::coord start) {
    return fill(screen, count, start, [ch](cell& c) { c.ch = ch; });
}

}  // namespace nt_console::model
