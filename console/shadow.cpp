// The console between two redraws, in memory: the model takes the operations, a rectangle follows the cells they
// write, and a redraw hands over that rectangle and what else differs from what the console holds.
#include "shadow.hpp"

#include <algorithm>

namespace nt_console::shadow {

namespace {
// Both corners are inclusive, so 80 x 25 gives 0, 0, 79, 24; a buffer of no columns gives right =
// -1, the form next_redraw() tests for with empty().
rectangle whole(const model::screen_buffer& screen) {
    return rectangle{0, 0, static_cast<std::int16_t>(screen.columns - 1), static_cast<std::int16_t>(screen.rows - 1)};
}

// Grows `r` to the smallest rectangle holding both. An empty `r` is replaced, not merged, or its
// meaningless corners would widen the result.
void include(rectangle& r, int left, int top, int right, int bottom) {
    if (r.empty()) {
        r = rectangle{static_cast<std::int16_t>(left), static_cast<std::int16_t>(top), static_cast<std::int16_t>(right),
                      static_cast<std::int16_t>(bottom)};
        return;
    }
    r.left = static_cast<std::int16_t>(std::min<int>(r.left, left));
    r.top = static_cast<std::int16_t>(std::min<int>(r.top, top));
    r.right = static_cast<std::int16_t>(std::max<int>(r.right, right));
    r.bottom = static_cast<std::int16_t>(std::max<int>(r.bottom, bottom));
}

// The rows a fill of `done` cells from `start` reached: the cells between on one row, whole rows on several.
void include_fill(state& s, std::uint32_t done, backend::coord start) {
    // Nothing done also covers a start outside the buffer and a buffer of no columns, which would
    // divide by zero below.
    if (done == 0) { return; }
    const int columns = s.screen.columns;
    // With 80 columns, 5 cells from (78, 3) run from 318 to 322, rows 3 and 4, so both rows count
    // in full; 10 cells from (5, 2) stay on row 2, columns 5 to 14.
    const int first = start.y * columns + start.x;
    const int last = first + static_cast<int>(done) - 1;
    if (first / columns == last / columns) {
        include(s.changed, start.x, start.y, last % columns, start.y);
    } else {
        include(s.changed, 0, first / columns, columns - 1, last / columns);
    }
}

bool same(const backend::cursor_info& a, const backend::cursor_info& b) {
    return a.size == b.size && a.visible == b.visible;
}
}  // namespace

void take(state& s, const backend::buffer_info& info, const backend::cursor_info& cursor,
          const std::vector<model::cell>& cells) {
    model::reset(s.screen, info.size.x, info.size.y, info.attribute);
    // A list of another size is ignored: row indexing relies on exactly columns x rows cells.
    if (cells.size() == s.screen.cells.size()) { s.screen.cells = cells; }
    for (auto& c : s.screen.cells) {
        c.dirty = 0;
    }
    s.screen.cursor = info.cursor;
    s.screen.cursor_record = cursor;
    s.console = info;
    s.changed = rectangle{};
    // What was sent starts equal to what the console holds, so a redraw with no operation before
    // it finds no difference.
    s.sent_cursor = info.cursor;
    s.sent_attribute = info.attribute;
    s.sent_record = cursor;
    s.failed = false;
}

void look(state& s, const backend::buffer_info& info) {
    if (info.size != backend::coord{s.screen.columns, s.screen.rows}) {
        model::resize(s.screen, info.size.x, info.size.y);
        s.changed = whole(s.screen);
    }
    s.console = info;
    // The model keeps its own cursor and attribute; if the console's differ, the next redraw finds
    // it and sends them again.
    s.sent_cursor = info.cursor;
    s.sent_attribute = info.attribute;
}

void describe(const state& s, backend::buffer_info& out) {
    model::describe(s.screen, out);
    // The model would report a window over the whole buffer; the console's own, as last queried,
    // replaces it.
    out.left = s.console.left;
    out.top = s.console.top;
    out.right = s.console.right;
    out.bottom = s.console.bottom;
    out.maximum_window = s.console.maximum_window;
}

// This and the two setters below touch no rectangle: next_redraw() finds their changes by
// comparing with what was sent.
bool set_position(state& s, backend::coord at) { return model::set_position(s.screen, at); }

void set_attribute(state& s, std::uint16_t word) { model::set_attribute(s.screen, word); }

bool set_cursor_info(state& s, const backend::cursor_info& in) { return model::set_cursor_info(s.screen, in); }

std::uint32_t fill_attribute(state& s, std::uint16_t word, std::uint32_t count, backend::coord start) {
    const std::uint32_t done = model::fill_attribute(s.screen, word, count, start);
    include_fill(s, done, start);
    return done;
}

std::uint32_t fill_character(state& s, std::uint8_t ch, std::uint32_t count, backend::coord start) {
    const std::uint32_t done = model::fill_character(s.screen, ch, count, start);
    include_fill(s, done, start);
    return done;
}

// False only for BEL, which changes no cell and so could not travel in a redraw; the model never
// sees it.
bool put(state& s, std::uint8_t byte) {
    if (byte == 7) { return false; }
    if (s.screen.cells.empty()) { return true; }
    // Taken before the model moves the cursor: a glyph in the last column wraps, yet its cell is
    // on the old row.
    const backend::coord at = s.screen.cursor;
    const std::uint64_t scrolls = s.screen.scrolls;
    model::put(s.screen, byte);
    // A scroll moves every row, whichever byte caused it.
    if (s.screen.scrolls != scrolls) {
        s.changed = whole(s.screen);
    } else if (byte == 9) {
        include(s.changed, at.x, at.y, s.screen.columns - 1, at.y);  // up to the next stop, or the row's end
    } else if (byte != 8 && byte != 10 && byte != 13) {
        include(s.changed, at.x, at.y, at.x, at.y);
    }
    return true;
}

// Hands over the differences and at once counts them as sent, so a caller whose redraw fails must
// call refused(), or they are lost.
redraw next_redraw(state& s) {
    redraw r;
    const rectangle buffer = whole(s.screen);
    if (!s.changed.empty() && !buffer.empty()) {
        r.area = rectangle{std::max(s.changed.left, buffer.left), std::max(s.changed.top, buffer.top),
                           std::min(s.changed.right, buffer.right), std::min(s.changed.bottom, buffer.bottom)};
    }
    if (!r.area.empty()) {
        const auto width = static_cast<std::size_t>(r.area.right - r.area.left + 1);
        r.cells.reserve(width * static_cast<std::size_t>(r.area.bottom - r.area.top + 1));
        for (int y = r.area.top; y <= r.area.bottom; ++y) {
            auto* row = &s.screen.cells[static_cast<std::size_t>(y) * static_cast<std::size_t>(s.screen.columns)];
            for (int x = r.area.left; x <= r.area.right; ++x) {
                // Only cells written since the last redraw count here, though the whole rectangle
                // goes: writes at (0, 0) and (9, 4) send 50 cells and add 2.
                r.rewritten += row[x].dirty;
                row[x].dirty = 0;
                r.cells.push_back(row[x]);
            }
        }
    }
    r.cursor = s.screen.cursor != s.sent_cursor;
    r.attribute = s.screen.attribute != s.sent_attribute;
    r.record = !same(s.screen.cursor_record, s.sent_record);
    s.changed = rectangle{};
    s.sent_cursor = s.screen.cursor;
    s.sent_attribute = s.screen.attribute;
    s.sent_record = s.screen.cursor_record;
    return r;
}

void refused(state& s) {
    // What the console holds now is not known: everything goes again at the next redraw.
    s.failed = true;
    // The dirty marks already cleared stay cleared, so `rewritten` will not count these cells
    // again.
    s.changed = whole(s.screen);
    // set_position() refuses negative coordinates and set_cursor_info() a size of 0, so neither
    // value here matches one they stored.
    s.sent_cursor = backend::coord{-1, -1};
    s.sent_attribute = 0xFFFF;
    s.sent_record = backend::cursor_info{0, -1};
}

}  // namespace nt_console::shadow
