// The renderer: model cells to CUP, SGR, DECTCEM and glyphs in the terminal's character set, UTF-8 unless told
// otherwise. Never lets the terminal wrap or scroll by itself: after a glyph in the last column the cursor counts
// as unknown and the next glyph is positioned.
#include "vt_render.hpp"

#include "cp437.hpp"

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

// The shortest way from where the terminal's cursor is to (x, y).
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
    } else {
        append_cup(out, x, y);
    }
    shown.cursor_known = true;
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
}  // namespace

void forget(terminal_state& shown) {
    shown.cells.assign(shown.cells.size(), unknown);
    shown.cursor_known = false;
    shown.attribute = unknown;
    shown.visible = -1;
}

void render(model::screen_buffer& screen, terminal_state& shown, std::string& out, bool park) {
    if (!screen.touched) {
        return;  // the program has drawn nothing: the terminal keeps what it shows
    }
    if (shown.columns != screen.columns || shown.rows != screen.rows) {
        shown.columns = screen.columns;
        shown.rows = screen.rows;
        shown.cells.assign(screen.cells.size(), unknown);
        shown.cursor_known = false;
    }
    const int columns = screen.columns;
    std::size_t i = 0;
    for (int y = 0; y < screen.rows; ++y) {
        for (int x = 0; x < columns; ++x, ++i) {
            model::cell& c = screen.cells[i];
            if (c.dirty == 0) { continue; }
            c.dirty = 0;
            const auto key = static_cast<std::uint16_t>(c.ch | ((c.attribute & 0xFFU) << 8U));
            if (shown.cells[i] == key) { continue; }
            move_to(out, shown, x, y);
            select(out, shown, c.attribute);
            cp437::append(out, *shown.glyphs, c.ch);
            shown.cells[i] = key;
            if (x + 1 < columns) {
                ++shown.x;
            } else {
                shown.cursor_known = false;  // the terminal holds a wrap pending: position the next glyph
            }
        }
    }
    const int visible = screen.cursor_record.visible != 0 ? 1 : 0;
    if (shown.visible != visible && (shown.visible != -1 || screen.cursor_record_set)) {
        out += visible != 0 ? "\x1b[?25h" : "\x1b[?25l";
        shown.visible = visible;
    }
    if (park || visible != 0) {
        if (!screen.cells.empty()) { move_to(out, shown, screen.cursor.x, screen.cursor.y); }
    }
    if (park) { select(out, shown, screen.attribute); }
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
