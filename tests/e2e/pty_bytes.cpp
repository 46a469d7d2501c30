// Checks of the bytes the real program sends a pty: whole elements only, and a small terminal that draws them into
// a grid and notes every move that would make a terminal wrap or scroll by itself.
#include "pty.hpp"

#include <sstream>
#include <string>
#include <vector>

namespace e2e::pty {

namespace {
// Appends one line and lets the caller carry on, so a single run collects its faults in order,
// over several feed calls too; a grid with empty faults has broken no rule so far.
void note(grid& g, const std::string& what) {
    g.faults += what;
    g.faults += '\n';
}

void fault(grid& g, const char* what) { note(g, what); }

// Splits at semicolons; an empty or non-numeric field becomes 0, which feed reads as the default.
// "12;40" gives {12, 40}, ";5" gives {0, 5}, "?25" gives {0}, and an empty text gives no entries
// at all.
std::vector<int> parameters(const std::string& text) {
    std::vector<int> out;
    std::stringstream in(text);
    std::string p;
    while (std::getline(in, p, ';')) {
        out.push_back(p.empty() || p.find_first_not_of("0123456789") != std::string::npos ? 0 : std::stoi(p));
    }
    return out;
}
}  // namespace

// Consumes one element per turn, and i moves only once the element is complete, so a message gives
// the byte where the bad element starts: ESC [ 1 2 with nothing after it is "CSI cut at byte 0 of
// 4".
std::string whole_elements(const std::string& bytes) {
    std::size_t i = 0;
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    const auto where = [&] { return " at byte " + std::to_string(i) + " of " + std::to_string(bytes.size()); };
    while (i < bytes.size()) {
        const unsigned char c = at(i);
        if (c == 0x1B) {
            if (i + 1 >= bytes.size()) { return "ESC cut" + where(); }
            if (bytes[i + 1] != '[') { return "ESC without [" + where(); }
            // The order is fixed: parameter bytes first, then intermediate bytes, then one final
            // byte. A parameter byte after an intermediate one is therefore reported as a missing
            // final byte.
            std::size_t k = i + 2;
            while (k < bytes.size() && at(k) >= 0x30 && at(k) <= 0x3F) {
                ++k;
            }
            while (k < bytes.size() && at(k) >= 0x20 && at(k) <= 0x2F) {
                ++k;
            }
            if (k >= bytes.size()) { return "CSI cut" + where(); }
            if (at(k) < 0x40 || at(k) > 0x7E) { return "CSI without a final byte" + where(); }
            i = k + 1;
        } else if (c == '\r' || c == '\n' || c == 0x18 || (c >= 0x20 && c < 0x7F)) {
            ++i;
        } else {
            // The lead byte sets the length. Continuation bytes, 0xC0, 0xC1 and anything above
            // 0xF4 cannot start a character and give 0, as do the control bytes not accepted
            // above, such as a tab.
            const std::size_t n = c >= 0xC2 && c <= 0xDF   ? 2
                                  : c >= 0xE0 && c <= 0xEF ? 3
                                  : c >= 0xF0 && c <= 0xF4 ? 4
                                                           : 0;
            if (n == 0) { return "stray byte " + std::to_string(c) + where(); }
            if (i + n > bytes.size()) { return "UTF-8 character cut" + where(); }
            for (std::size_t k = 1; k < n; ++k) {
                if ((at(i + k) & 0xC0U) != 0x80U) { return "UTF-8 character broken" + where(); }
            }
            i += n;
        }
    }
    return "";
}

grid make_grid(int columns, int rows, bool cursor_known) {
    grid g;
    g.columns = columns;
    g.rows = rows;
    g.cells.assign(static_cast<std::size_t>(rows), std::vector<std::string>(static_cast<std::size_t>(columns), " "));
    g.known = cursor_known;
    return g;
}

// Cursor, pending wrap and faults stay in the grid between calls, so output can be fed in pieces,
// provided each piece ends between elements: a sequence cut at the end is dropped, not resumed.
void feed(grid& g, const std::string& bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c == 0x1B && i + 1 < bytes.size() && bytes[i + 1] == '[') {
            std::size_t k = i + 2;
            while (k < bytes.size() && (static_cast<unsigned char>(bytes[k]) < 0x40)) {
                ++k;
            }
            if (k >= bytes.size()) { return; }
            const std::string params = bytes.substr(i + 2, k - i - 2);
            const std::vector<int> p = parameters(params);
            // A missing or zero parameter counts as 1, for the moves as for the CUP row.
            const int first = p.empty() || p[0] == 0 ? 1 : p[0];
            switch (bytes[k]) {
            case 'H': {
                const int row = first;
                const int column = p.size() < 2 || p[1] == 0 ? 1 : p[1];
                if (row > g.rows || column > g.columns) {
                    std::ostringstream text;
                    text << "CUP " << params << " outside " << g.columns << "x" << g.rows;
                    note(g, text.str());
                }
                // CUP counts from 1, the grid from 0. An outside position is noted, then clamped
                // to keep the cell index valid: "30;5" on 80x25 leaves y at 24 and x at 4.
                g.y = std::min(row, g.rows) - 1;
                g.x = std::min(column, g.columns) - 1;
                g.known = true;
                g.pending = false;
                break;
            }
            case 'C':
                // From x 70 in 80 columns, 9 reaches the last column without a fault; 10 is noted
                // and stops there too.
                if (g.known && g.x + first > g.columns - 1) { fault(g, "CUF past the last column"); }
                g.x = std::min(g.x + first, g.columns - 1);
                g.pending = false;
                break;
            case 'D':
                g.x = std::max(g.x - first, 0);
                g.pending = false;
                break;
            default:
                break;  // SGR, DECTCEM: no cell, no move
            }
            i = k + 1;
            continue;
        }
        if (c == '\r') {
            g.x = 0;
            // Clearing the pending wrap lets a full row be followed by CR LF without a fault.
            g.pending = false;
            ++i;
            continue;
        }
        if (c == '\n') {
            if (g.known && g.y == g.rows - 1) { fault(g, "LF on the last row scrolls the terminal"); }
            g.y = std::min(g.y + 1, g.rows - 1);
            g.pending = false;
            ++i;
            continue;
        }
        if (c < 0x20 || c == 0x7F) {
            ++i;
            continue;
        }
        // Only the lead byte is looked at here; whether the character is well formed is for
        // whole_elements to tell.
        const std::size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        const std::string glyph = bytes.substr(i, n);
        i += n;
        // With the cursor's place unknown a glyph has no cell to go to; it is left out of
        // glyphs_checked as well.
        if (!g.known) { continue; }
        ++g.glyphs_checked;
        const int columns = g.width != nullptr ? g.width(glyph) : 1;
        // Filling the last column is allowed; the fault comes with the next glyph, if no cursor
        // move or line end came between. On the last row that glyph gives two faults and
        // overwrites the row from column 0, as the grid itself does not scroll.
        if (g.pending) {
            fault(g, "a glyph after the last column wraps the terminal");
            g.pending = false;
            g.x = 0;
            if (g.y == g.rows - 1) {
                fault(g, "the wrap scrolls the terminal");
            } else {
                ++g.y;
            }
        }
        g.cells[static_cast<std::size_t>(g.y)][static_cast<std::size_t>(g.x)] = glyph;
        // The empty cell keeps columns aligned while adding nothing to row_text. A glyph two
        // columns wide at x 10 empties cell 11 and leaves the cursor at 12.
        for (int k = 1; k < columns && g.x + 1 < g.columns; ++k) {
            g.cells[static_cast<std::size_t>(g.y)][static_cast<std::size_t>(++g.x)] = "";  // a wide glyph's right half
        }
        if (g.x == g.columns - 1) {
            g.pending = true;
        } else {
            ++g.x;
        }
    }
}

std::string row_text(const grid& g, int y) {
    std::string out;
    for (const auto& cell : g.cells.at(static_cast<std::size_t>(y))) {
        out += cell;
    }
    return out;
}

}  // namespace e2e::pty
