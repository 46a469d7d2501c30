// The renderer: model cells to CUP, SGR, DECTCEM and glyphs in the terminal's character set, UTF-8 unless told
// otherwise. Never lets the terminal wrap or scroll by itself: after a glyph in the last column the cursor counts
// as unknown and the next glyph is positioned, and a terminal that wraps at once gets no glyph in its bottom-right
// cell.
#include "vt_render.hpp"

#include "cp437.hpp"

#include <algorithm>
#include <array>

namespace nt_console::vt {

namespace {
// Console colour bits are 1 blue, 2 green, 4 red, 8 bright; ANSI counts 1 red, 2 green, 4 blue.
constexpr std::array<unsigned, 8> ansi_colour{0, 4, 2, 6, 1, 5, 3, 7};

unsigned foreground_parameter(unsigned word) {
    const unsigned fg = word & 0xFU;
    return ((fg & 8U) != 0 ? 90U : 30U) + ansi_colour[fg & 7U];
}

unsigned background_parameter(unsigned word) {
    const unsigned bg = (word >> 4U) & 0xFU;
    return ((bg & 8U) != 0 ? 100U : 40U) + ansi_colour[bg & 7U];
}

void append_number(std::string& out, unsigned n) {
    std::array<char, 10> digits{};
    std::size_t count = 0;
    do {
        digits[count++] = static_cast<char>('0' + n % 10U);
        n /= 10U;
    } while (n != 0);
    while (count > 0) {
        out += digits[--count];
    }
}

void append_cup(std::string& out, int x, int y) {
    out += "\x1b[";
    if (x == 0 && y == 0) {
        out += 'H';
        return;
    }
    append_number(out, static_cast<unsigned>(y + 1));
    if (x != 0) {
        out += ';';
        append_number(out, static_cast<unsigned>(x + 1));
    }
    out += 'H';
}

// The shortest way from where the terminal's cursor is to (x, y). From a pending wrap, CR ends the wrap at column
// 0 of the same row, and LF then goes down one row, never from the last row, so nothing scrolls.
void move_to(std::string& out, terminal_state& shown, int x, int y) {
    if (shown.cursor_known && shown.y == y) {
        if (shown.x == x) { return; }
        if (x == 0) {
            out += '\r';
        } else if (x > shown.x) {
            out += "\x1b[";
            if (x - shown.x > 1) { append_number(out, static_cast<unsigned>(x - shown.x)); }
            out += 'C';
        } else {
            out += "\x1b[";
            if (shown.x - x > 1) { append_number(out, static_cast<unsigned>(shown.x - x)); }
            out += 'D';
        }
    } else if (!shown.cursor_known && shown.wrap_row >= 0 && x == 0 &&
               (y == shown.wrap_row || y == shown.wrap_row + 1)) {
        out += y == shown.wrap_row ? "\r" : "\r\n";
    } else {
        append_cup(out, x, y);
    }
    shown.cursor_known = true;
    shown.wrap_row = -1;
    shown.x = static_cast<std::int16_t>(x);
    shown.y = static_cast<std::int16_t>(y);
}

// Only the halves that change; the first SGR after forgetting starts with 0 to clear bold and underline.
// The Linux console reads 90-97 as bold and the base colour, and bold brightens every later 30-37 until 22 or 0:
// so bold is on exactly while the foreground shown is bright, and a change from a bright to a dark foreground
// turns it off, with 22, or with 0 when both halves change anyway (one byte shorter). Elsewhere 22 changes
// nothing, since 90-97 never turned bold on; 1 is never sent, since a bold 30-37 shows dark in a bold font in
// terminals that keep bold and colour apart.
void select(std::string& out, terminal_state& shown, std::uint16_t word) {
    const auto low = static_cast<std::uint16_t>(word & 0xFFU);
    if (shown.attribute == low) { return; }
    const bool fg_changes = ((shown.attribute ^ low) & 0x0FU) != 0;
    const bool bg_changes = ((shown.attribute ^ low) & 0xF0U) != 0;
    const bool bold_goes = fg_changes && (shown.attribute & 0x08U) != 0 && (low & 0x08U) == 0;
    out += "\x1b[";
    if (shown.attribute == unknown || (bold_goes && bg_changes)) {
        out += "0;";
        append_number(out, foreground_parameter(low));
        out += ';';
        append_number(out, background_parameter(low));
    } else {
        if (bold_goes) { out += "22;"; }
        if (fg_changes) { append_number(out, foreground_parameter(low)); }
        if (fg_changes && bg_changes) { out += ';'; }
        if (bg_changes) { append_number(out, background_parameter(low)); }
    }
    out += 'm';
    shown.attribute = low;
}

// Starts the record of this render's output, for take_back(), at `at`: nothing sent yet.
void open_record(terminal_state& shown, std::size_t at) {
    shown.marks.clear();
    shown.out_start = at;
    shown.head_end = at;
    shown.tail_start = at;
    shown.out_end = at;
    shown.visible_before = shown.visible;
    shown.visible_after_head = shown.visible;
}

// A hidden cursor is hidden first, even when the budget leaves cells for later: it never wanders over the cells as
// they are drawn. One that shows goes last, parked where the model has it (park_cursor).
void hide_cursor(const model::screen_buffer& screen, terminal_state& shown, std::string& out, int visible) {
    if (visible == 0 && shown.visible != 0 && (shown.visible != -1 || screen.cursor_record_set)) {
        out += "\x1b[?25l";
        shown.visible = 0;
    }
    shown.head_end = out.size();
    shown.visible_after_head = shown.visible;
}

// A buffer of another size: nothing the terminal shows is known, and the next render starts at the first cell.
void follow_size(const model::screen_buffer& screen, terminal_state& shown) {
    if (shown.columns == screen.columns && shown.rows == screen.rows) { return; }
    shown.columns = screen.columns;
    shown.rows = screen.rows;
    shown.cells.assign(screen.cells.size(), unknown);
    shown.cursor_known = false;
    shown.wrap_row = -1;
    shown.next_cell = 0;
}

// Where the terminal's cursor is after a glyph at (x, y): one column on, or, from the last column, not known.
void step_past(terminal_state& shown, int x, int y, std::size_t columns) {
    if (static_cast<std::size_t>(x) + 1 < columns) {
        ++shown.x;
    } else if (shown.wrap == wrap_mode::deferred) {
        shown.cursor_known = false;  // the terminal holds a wrap pending: the next glyph is positioned
        shown.wrap_row = static_cast<std::int16_t>(y);
    } else {
        shown.cursor_known = false;  // on the next row, or held there: no CR or LF counts on either
    }
}

// What a cell shows: its glyph and colours, a blank's background alone (blanks that differ in foreground alone look
// the same).
std::uint16_t shows(const model::cell& c, bool erase) {
    const bool blank = c.ch == ' ' || erase;
    const unsigned colours = blank ? (c.attribute & 0xF0U) : (c.attribute & 0xFFU);
    return static_cast<std::uint16_t>((blank ? ' ' : c.ch) | (colours << 8U));
}

// Sends written cell `i` when the terminal does not show it already, and clears its written mark; a cell whose
// glyph, or whose corner's wrap, is not known yet stays written. True when it went as one ASCII byte, which REP may
// repeat.
bool draw_cell(model::screen_buffer& screen, terminal_state& shown, std::string& out, std::size_t i) {
    model::cell& c = screen.cells[i];
    const bool corner = i + 1 == screen.cells.size();
    const auto& form = (*shown.glyphs)[c.ch];
    if (form[3] == 0 || (corner && shown.wrap == wrap_mode::unknown)) {
        return false;  // its width, or what the corner does, is not known yet: it stays written
    }
    c.dirty = 0;
    const bool erase = corner && shown.wrap == wrap_mode::immediate;
    const bool blank = c.ch == ' ' || erase;
    const std::uint16_t key = shows(c, erase);
    if (shown.cells[i] == key) { return false; }
    const auto columns = static_cast<std::size_t>(screen.columns);
    const auto x = static_cast<int>(i % columns);
    const auto y = static_cast<int>(i / columns);
    move_to(out, shown, x, y);
    if (!blank || shown.attribute == unknown || ((shown.attribute ^ c.attribute) & 0xF0U) != 0) {
        select(out, shown, c.attribute);
    }
    if (erase) {
        out += "\x1b[K";  // the cell in the background selected, the cursor where it was
    } else {
        out.append(form.data(), static_cast<std::size_t>(form[3]));
    }
    shown.cells[i] = key;
    shown.marks.push_back({static_cast<std::uint32_t>(out.size()), static_cast<std::uint32_t>(i)});
    if (!erase) { step_past(shown, x, y, columns); }
    return !erase && form[3] == 1 && static_cast<unsigned char>(form[0]) < 0x80U;
}

// Shortest run worth a REP: the glyph's own bytes, one each, against CSI n b's four.
constexpr std::size_t least_repeat = 5;

// After cell `i` went as one ASCII byte: the cells after it on its row, before `end`, that show the same, as one REP
// where the terminal repeats. Returns how many cells it covered; the last of them is one the terminal lacked.
std::size_t repeat_run(model::screen_buffer& screen, terminal_state& shown, std::string& out, std::size_t i,
                       std::size_t end) {
    const auto columns = static_cast<std::size_t>(screen.columns);
    const std::size_t row_end = std::min({(i / columns + 1) * columns, end, screen.cells.size() - 1});  // no corner
    const std::uint16_t key = shown.cells[i];
    std::size_t run = 0;
    std::size_t needed = 0;  // the run up to its last cell that needs sending
    for (std::size_t j = i + 1; j < row_end; ++j) {
        const model::cell& c = screen.cells[j];
        if (shows(c, false) != key) { break; }  // the same glyph, so the same form
        ++run;
        if (c.dirty != 0 || shown.cells[j] != key) { needed = run; }
    }
    if (needed < least_repeat) { return 0; }
    out += "\x1b[";
    append_number(out, static_cast<unsigned>(needed));
    out += 'b';
    for (std::size_t j = i + 1; j <= i + needed; ++j) {
        screen.cells[j].dirty = 0;
        shown.cells[j] = key;
        shown.marks.push_back({static_cast<std::uint32_t>(out.size()), static_cast<std::uint32_t>(j)});
    }
    const auto y = static_cast<int>(i / columns);
    shown.x = static_cast<std::int16_t>(shown.x + needed - 1);
    step_past(shown, static_cast<int>((i + needed) % columns), y, columns);
    return needed;
}

// The written cells in row order from `shown.next_cell` round to the cell before it, until the bytes appended since
// the record opened reach `budget`. True when every written cell had its turn.
bool draw_cells(model::screen_buffer& screen, terminal_state& shown, std::string& out, std::size_t budget) {
    const std::size_t count = screen.cells.size();
    const std::size_t first = shown.next_cell < count ? shown.next_cell : 0;
    for (std::size_t done = 0; done < count; ++done) {
        const std::size_t i = first + done < count ? first + done : first + done - count;
        if (screen.cells[i].dirty == 0) { continue; }
        if (out.size() - shown.out_start >= budget) {
            shown.next_cell = i;
            return false;
        }
        if (draw_cell(screen, shown, out, i) && shown.repeats) {
            done += repeat_run(screen, shown, out, i, i < first ? first : count);
        }
    }
    return true;
}

// Once every cell went: a cursor that shows is shown, and parked at the model's cursor; with `park`, also in the
// current attribute.
void park_cursor(const model::screen_buffer& screen, terminal_state& shown, std::string& out, bool park, int visible) {
    if (visible != 0 && shown.visible != visible && (shown.visible != -1 || screen.cursor_record_set)) {
        out += "\x1b[?25h";
        shown.visible = visible;
    }
    if (park || visible != 0) {
        if (!screen.cells.empty()) { move_to(out, shown, screen.cursor.x, screen.cursor.y); }
    }
    if (park) { select(out, shown, screen.attribute); }
}
}  // namespace

void forget(terminal_state& shown) {
    shown.cells.assign(shown.cells.size(), unknown);
    shown.cursor_known = false;
    shown.wrap_row = -1;
    shown.attribute = unknown;
    shown.visible = -1;
}

void forget_cell(model::screen_buffer& screen, terminal_state& shown, std::size_t cell) {
    if (cell < shown.cells.size()) { shown.cells[cell] = unknown; }
    if (cell < screen.cells.size()) { screen.cells[cell].dirty = 1; }
}

void render(model::screen_buffer& screen, terminal_state& shown, std::string& out, bool park, std::size_t budget) {
    open_record(shown, out.size());
    if (!screen.touched) {
        return;  // the program has drawn nothing: the terminal keeps what it shows
    }
    const int visible = screen.cursor_record.visible != 0 ? 1 : 0;
    hide_cursor(screen, shown, out, visible);
    follow_size(screen, shown);
    const bool complete = draw_cells(screen, shown, out, budget);
    shown.tail_start = out.size();
    if (complete) { park_cursor(screen, shown, out, park, visible); }
    shown.out_end = out.size();
}

void take_back(model::screen_buffer& screen, terminal_state& shown, std::size_t sent) {
    const std::size_t cut = shown.out_start + sent;
    if (cut >= shown.out_end) { return; }
    while (!shown.marks.empty() && shown.marks.back().end > cut) {
        const std::uint32_t i = shown.marks.back().cell;
        if (i < shown.cells.size() && i < screen.cells.size()) {
            shown.cells[i] = unknown;
            screen.cells[i].dirty = 1;
            shown.next_cell = i;  // the next render goes on from the first cell the terminal did not take
        }
        shown.marks.pop_back();
    }
    if (cut < shown.head_end) {
        shown.visible = shown.visible_before;
    } else if (cut <= shown.tail_start) {
        shown.visible = shown.visible_after_head;
    }
    shown.cursor_known = false;
    shown.wrap_row = -1;
    shown.attribute = unknown;
    shown.out_end = cut;
}

std::size_t element_length(const char* bytes, std::size_t length) {
    const auto lead = static_cast<unsigned char>(bytes[0]);
    std::size_t n = 1;
    if (lead == 0x1B && length > 1 && bytes[1] == '[') {
        n = 2;
        while (n < length &&
               (static_cast<unsigned char>(bytes[n]) < 0x40 || static_cast<unsigned char>(bytes[n]) > 0x7E)) {
            ++n;
        }
        ++n;  // the final byte
    } else if (lead >= 0xC0) {
        // A UTF-8 lead and the continuation bytes that follow it: in a single-byte set a letter such as 0xE9 leads
        // nothing, and an escape sequence after it stays whole.
        const std::size_t most = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
        while (n < most && n < length && (static_cast<unsigned char>(bytes[n]) & 0xC0U) == 0x80U) {
            ++n;
        }
    }
    return n < length ? n : length;
}

std::size_t whole_prefix(const char* bytes, std::size_t length, std::size_t limit) {
    std::size_t end = 0;
    while (end < length) {
        const std::size_t next = end + element_length(bytes + end, length - end);
        if (next > limit && end > 0) { break; }
        end = next;
    }
    return end;
}

std::string sgr(std::uint16_t word) {
    std::string out = "\x1b[0;";
    append_number(out, foreground_parameter(word));
    out += ';';
    append_number(out, background_parameter(word));
    out += 'm';
    return out;
}

std::string cup(int x, int y) {
    std::string out;
    append_cup(out, x, y);
    return out;
}

}  // namespace nt_console::vt
