// The tests' own terminal, for what libvterm cannot show: a small VT screen that draws what reaches it as real
// terminals do (CUP, CUF, CUB, CR, LF, SGR, EL, ED and DECTCEM on a grid of cells, the wrap deferred) or in the odd
// ways of some (an immediate wrap, glyphs drawn two columns wide, UTF-8 read as bytes), and answers cursor-position
// requests; on a simulated link, in the manner a case asks: on time, late, twice, in the 8-bit form, in another
// kind's form, cut in two, or not at all. Glyphs are read back to their code page 437 bytes. Each cell also keeps
// bold as the Linux console sets it (1 and 90-97 on, 0 and 22 off), where bold is what brightens the foreground.
#pragma once

#include "cp437.hpp"
#include "link_sim.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

namespace sim_terminal {

inline constexpr int right_half = -2;    // the second column of a glyph drawn two wide
inline constexpr int read_byte = 0x100;  // plus the byte: one byte of UTF-8 drawn as a glyph of its own

struct cell {
    int byte{' '};  // code page 437 byte of the glyph; -1 for a glyph the code page lacks
    int fg{-1};     // SGR foreground parameter, -1 the default
    int bg{-1};     // SGR background parameter
    bool bold{false};
};

struct terminal {
    int columns;
    int rows;
    std::vector<cell> cells;
    int x{0};
    int y{0};
    bool wrap_pending{false};
    bool cursor_visible{true};
    int fg{-1};
    int bg{-1};
    bool bold{false};
    std::string stray;  // bytes that are neither a whole sequence nor a glyph
    int requests{0};    // cursor-position requests seen
    std::string partial;

    // How this terminal differs from the usual one.
    bool immediate_wrap{false};     // a glyph in the last column moves the cursor to the next row at once
    bool reads_bytes{false};        // UTF-8 is not decoded: each byte from 0x80 up is a glyph of its own
    std::function<int(int)> width;  // columns of the glyph of a code page 437 byte; none: one each
    bool answers_reports{true};     // CSI 6 n is answered CSI row ; column R
    bool repeats{true};             // REP (CSI n b) repeats the glyph just before it; otherwise it is ignored
    int last_glyph{-1};             // the glyph of the element just before, for REP; -1 when that was no glyph
    int ignored{0};                 // sequences this terminal does not know and ignores, as terminals do
    std::string replies;            // the answers, in order
    int scrolls{0};                 // rows that went off the top

    terminal(int c, int r) : columns{c}, rows{r}, cells(static_cast<std::size_t>(c * r)) {}

    cell& at(int cx, int cy) { return cells[static_cast<std::size_t>(cy * columns + cx)]; }

    void scroll() {
        cells.erase(cells.begin(), cells.begin() + columns);
        cells.resize(static_cast<std::size_t>(columns * rows), cell{' ', fg, bg, false});
        ++scrolls;
    }

    void next_row() {
        x = 0;
        wrap_pending = false;
        if (++y == rows) {
            y = rows - 1;
            scroll();
        }
    }

    // Writing over half of a wide glyph blanks its other half, as xterm and VTE do.
    void clear_halves(int cx) {
        if (at(cx, y).byte == right_half && cx > 0) { at(cx - 1, y).byte = ' '; }
        if (cx + 1 < columns && at(cx + 1, y).byte == right_half) { at(cx + 1, y).byte = ' '; }
    }

    void glyph(int byte) {
        last_glyph = byte;
        const int w = width && byte >= 0 && byte < 256 ? width(byte) : 1;
        if (wrap_pending) { next_row(); }
        if (x + w > columns) { next_row(); }  // a wide glyph that does not fit goes to the next row
        for (int k = 0; k < w; ++k) {
            clear_halves(x + k);
        }
        at(x, y) = cell{byte, fg, bg, bold};
        for (int k = 1; k < w; ++k) {
            at(x + k, y) = cell{right_half, fg, bg, bold};
        }
        if (x + w < columns) {
            x += w;
        } else if (immediate_wrap) {
            next_row();
        } else {
            x = columns - 1;
            wrap_pending = true;
        }
    }

    void sgr(const std::vector<int>& params) {
        static const std::vector<int> reset_all{0};  // no parameter: SGR 0
        for (const int n : params.empty() ? reset_all : params) {
            if (n == 0) {
                fg = bg = -1;
                bold = false;
            } else if (n == 1 || n == 22) {
                bold = n == 1;
            } else if ((n >= 30 && n <= 37) || (n >= 90 && n <= 97)) {
                fg = n;
                bold = bold || n >= 90;
            } else if ((n >= 40 && n <= 47) || (n >= 100 && n <= 107)) {
                bg = n;
            } else {
                stray += "SGR " + std::to_string(n) + ";";
            }
        }
    }

    // Up to 16 numeric parameters, parsed in place: simulations feed megabytes through here.
    struct params {
        std::array<int, 16> v{};
        std::size_t n{0};
        [[nodiscard]] bool is(int only) const { return n == 1 && v[0] == only; }
    };

    void csi(const char* body, std::size_t length, char final) {
        params p;
        const bool private_mode = length > 0 && body[0] == '?';
        bool digits = false;
        int value = 0;
        for (std::size_t k = private_mode ? 1 : 0; k < length; ++k) {
            const char c = body[k];
            if (c == ';') {
                if (p.n < p.v.size()) { p.v[p.n++] = value; }
                value = 0;
                digits = false;
            } else {
                value = value * 10 + (c - '0');
                digits = true;
            }
        }
        if ((digits || p.n > 0) && p.n < p.v.size()) { p.v[p.n++] = value; }
        const auto arg = [&](std::size_t k) { return k < p.n && p.v[k] != 0 ? p.v[k] : 1; };
        const int before = last_glyph;
        last_glyph = -1;
        if (final == 'b' && !private_mode) {
            repeat(before, arg(0));
            return;
        }
        wrap_pending = false;
        if (private_mode && final == 'l' && p.is(25)) {
            cursor_visible = false;
        } else if (private_mode && final == 'h' && p.is(25)) {
            cursor_visible = true;
        } else if (final == 'H') {
            y = std::min(arg(0), rows) - 1;
            x = std::min(arg(1), columns) - 1;
        } else if (final == 'C') {
            x = std::min(x + arg(0), columns - 1);
        } else if (final == 'D') {
            x = std::max(x - arg(0), 0);
        } else if (final == 'm') {
            sgr(std::vector<int>(p.v.begin(), p.v.begin() + static_cast<std::ptrdiff_t>(p.n)));
        } else if (final == 'n' && !private_mode && p.is(6)) {
            ++requests;
            if (answers_reports) { replies += "\x1b[" + std::to_string(y + 1) + ';' + std::to_string(x + 1) + 'R'; }
        } else if (final == 'K' && !private_mode && (p.n == 0 || p.is(0))) {
            clear_halves(x);
            for (int cx = x; cx < columns; ++cx) {
                at(cx, y) = cell{' ', -1, bg, false};  // in the background set, as terminals with BCE erase
            }
        } else if (final == 'J' && !private_mode && p.is(2)) {
            for (cell& c : cells) {
                c = cell{' ', -1, bg, false};  // the whole screen, in the background set
            }
        } else {
            stray += "CSI " + std::string(body, length) + final + ";";
        }
    }

    // REP right after a glyph draws it `count` times more; anywhere else our renderer has gone wrong.
    void repeat(int byte, int count) {
        if (!repeats) {
            ++ignored;
        } else if (byte < 0) {
            stray += "REP after no glyph;";
        } else {
            for (int k = 0; k < count; ++k) {
                glyph(byte);
            }
        }
    }

    // The code page 437 byte of a glyph: glyphs of bytes below 0x20 and of 0x7F come back as their own bytes.
    static int byte_of(char32_t u) {
        static const std::unordered_map<char32_t, int> bytes = [] {
            std::unordered_map<char32_t, int> m;
            for (int b = 255; b >= 0; --b) {
                const char32_t g = nt_console::cp437::glyph(static_cast<std::uint8_t>(b));
                if (g >= 0x80 || (b < 0x20 && g != U' ')) { m[g] = b; }
            }
            m[0x2302] = 0x7F;
            return m;
        }();
        if (u < 0x80) { return static_cast<int>(u); }
        const auto found = bytes.find(u);
        return found == bytes.end() ? -1 : found->second;
    }

    void feed(const std::string& bytes) {
        partial += bytes;
        std::size_t i = 0;
        while (i < partial.size()) {
            const auto c = static_cast<unsigned char>(partial[i]);
            if (c == 0x1B) {
                if (i + 1 >= partial.size()) { break; }
                if (partial[i + 1] != '[') {
                    stray += "ESC;";
                    i += 2;
                    continue;
                }
                std::size_t end = i + 2;
                while (end < partial.size() && (partial[end] < 0x40 || partial[end] > 0x7E)) {
                    ++end;
                }
                if (end >= partial.size()) { break; }
                csi(partial.data() + i + 2, end - i - 2, partial[end]);
                i = end + 1;
            } else if (c == '\r') {
                x = 0;
                wrap_pending = false;
                last_glyph = -1;
                ++i;
            } else if (c == '\n') {
                wrap_pending = false;
                last_glyph = -1;
                if (++y == rows) {
                    y = rows - 1;
                    scroll();
                }
                ++i;
            } else if (c < 0x20 || c == 0x7F) {
                stray += "C0 " + std::to_string(c) + ";";
                ++i;
            } else if (reads_bytes && c >= 0x80) {
                glyph(read_byte + c);
                ++i;
            } else {
                const std::size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
                if (i + length > partial.size()) { break; }
                char32_t u = length == 1 ? c : c & (0xFFU >> (length + 1));
                for (std::size_t k = 1; k < length; ++k) {
                    u = (u << 6U) | (static_cast<unsigned char>(partial[i + k]) & 0x3FU);
                }
                glyph(byte_of(u));
                i += length;
            }
        }
        partial.erase(0, i);
    }
};

// The SGR parameters the terminal shows for a console attribute.
inline int fg_parameter(unsigned word) {
    static constexpr std::array<int, 8> ansi{0, 4, 2, 6, 1, 5, 3, 7};
    return ((word & 8U) != 0 ? 90 : 30) + ansi[word & 7U];
}
inline int bg_parameter(unsigned word) {
    static constexpr std::array<int, 8> ansi{0, 4, 2, 6, 1, 5, 3, 7};
    return (((word >> 4U) & 8U) != 0 ? 100 : 40) + ansi[(word >> 4U) & 7U];
}

// One answer, or one part of it, as the terminal sends it.
struct reply {
    std::string bytes;
    double sent_at;  // when it leaves the terminal
    int request;     // the request it answers, counted from 0; -1 for a second part or a double
};

// The terminal at the far end of a simulated link.
struct on_link {
    link_sim::link_case manner;
    terminal screen{80, 25};
    int answers_given{0};
    double held_until{0};  // a stall holds every answer behind it

    // Draws `bytes`, reached at `at`.
    void feed(const std::string& bytes, double at);
    // A key typed at `at`: it follows whatever the terminal has sent before, the rest of a cut answer too.
    void type(const std::string& key, double at);
    // The answers to the requests drawn so far, and the keys, not yet taken.
    std::vector<reply> take_replies(double at);

    std::vector<reply> ready;
    void send(const std::string& form, double out, int request);
};

on_link for_case(const link_sim::link_case& c);

}  // namespace sim_terminal
