// The harnesses' terminal: what a pty's reader draws of the bytes it takes, enough to tell when the banner is
// fully drawn and whether the final screen is right.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

namespace bench {

// A VT terminal of 80 x 25 as far as the programs here use one: CUP, CUF, CUB, CR, LF, ED, SGR colours, deferred
// wrap, back-colour erase; it answers DA1 (CSI c) and CPR (CSI 6 n) once it has drawn everything before them.
struct terminal {
    static constexpr int columns = 80;
    static constexpr int rows = 25;
    struct cell {
        char32_t glyph{U' '};
        int bg{40};
    };
    std::vector<cell> cells = std::vector<cell>(columns * rows);
    int x = 0;
    int y = 0;
    int bg = 40;
    bool wrap_pending = false;
    std::string partial;
    std::string answers;  // to be typed back, in order

    cell& at(int cx, int cy) { return cells[static_cast<std::size_t>(cy * columns + cx)]; }

    void line_feed() {
        if (++y == rows) {
            y = rows - 1;
            cells.erase(cells.begin(), cells.begin() + columns);
            cells.resize(columns * rows, cell{U' ', bg});
        }
    }

    void feed(const char* data, std::size_t n) {
        partial.append(data, n);
        std::size_t i = 0;
        while (i < partial.size()) {
            const auto c = static_cast<unsigned char>(partial[i]);
            if (c == 0x1b) {
                if (i + 1 >= partial.size()) { break; }
                if (partial[i + 1] != '[') {
                    i += 2;
                    continue;
                }
                std::size_t end = i + 2;
                while (end < partial.size() && (partial[end] < 0x40 || partial[end] > 0x7e)) {
                    ++end;
                }
                if (end >= partial.size()) { break; }
                csi(partial.substr(i + 2, end - i - 2), partial[end]);
                i = end + 1;
            } else if (c == '\r') {
                x = 0;
                wrap_pending = false;
                ++i;
            } else if (c == '\n') {
                wrap_pending = false;
                line_feed();
                ++i;
            } else if (c < 0x20) {
                ++i;
            } else {
                const std::size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
                if (i + length > partial.size()) { break; }
                char32_t u = length == 1 ? c : c & (0xFFU >> (length + 1));
                for (std::size_t k = 1; k < length; ++k) {
                    u = (u << 6U) | (static_cast<unsigned char>(partial[i + k]) & 0x3FU);
                }
                if (wrap_pending) {
                    x = 0;
                    wrap_pending = false;
                    line_feed();
                }
                at(x, y) = cell{u, bg};
                if (x + 1 == columns) {
                    wrap_pending = true;
                } else {
                    ++x;
                }
                i += length;
            }
        }
        partial.erase(0, i);
    }

    void csi(const std::string& body, char final) {
        const bool private_mode = !body.empty() && (body[0] == '?' || body[0] == '>');
        std::vector<int> p;
        int value = 0;
        bool any = false;
        for (const char ch : private_mode ? body.substr(1) : body) {
            if (ch >= '0' && ch <= '9') {
                value = value * 10 + (ch - '0');
                any = true;
            } else if (ch == ';') {
                p.push_back(value);
                value = 0;
                any = false;
            }
        }
        if (any || !p.empty()) { p.push_back(value); }
        const auto arg = [&](std::size_t k, int fallback) { return k < p.size() && p[k] != 0 ? p[k] : fallback; };
        if (final != 'm') { wrap_pending = false; }
        switch (final) {
        case 'H':
            y = std::clamp(arg(0, 1) - 1, 0, rows - 1);
            x = std::clamp(arg(1, 1) - 1, 0, columns - 1);
            break;
        case 'C':
            x = std::min(x + arg(0, 1), columns - 1);
            break;
        case 'D':
            x = std::max(x - arg(0, 1), 0);
            break;
        case 'J':
            if (arg(0, 0) == 2) { std::fill(cells.begin(), cells.end(), cell{U' ', bg}); }
            break;
        case 'm':
            for (const int n : p.empty() ? std::vector<int>{0} : p) {
                if (n == 0) { bg = 40; }
                if ((n >= 40 && n <= 47) || (n >= 100 && n <= 107)) { bg = n; }
            }
            break;
        case 'c':
            if (!private_mode && arg(0, 0) == 0) { answers += "\x1b[?62;22c"; }
            break;
        case 'n':
            if (!private_mode && arg(0, 0) == 6) {
                answers += "\x1b[" + std::to_string(y + 1) + ';' + std::to_string(x + 1) + 'R';
            }
            break;
        default:
            break;
        }
    }

    [[nodiscard]] std::u32string text(int row) const {
        std::u32string out;
        for (int cx = 0; cx < columns; ++cx) {
            out += cells[static_cast<std::size_t>(row * columns + cx)].glyph;
        }
        return out;
    }

    // The banner on rows 19 to 22, every other cell blank, every cell on black.
    [[nodiscard]] bool banner_drawn() const {
        static const std::u32string stars(47, U'*');
        return text(19).substr(0, 47) == stars && text(20).substr(0, 5) == U"*   W" &&
               text(21).substr(0, 47) == U"*           Orvex screen saver                *" &&
               text(22).substr(0, 47) == stars;
    }
    [[nodiscard]] bool screen_right() const {
        if (!banner_drawn()) { return false; }
        for (int cy = 0; cy < rows; ++cy) {
            const std::u32string t = text(cy);
            const std::size_t from = cy >= 19 && cy <= 22 ? 47 : 0;
            if (t.find_first_not_of(U' ', from) != std::u32string::npos) { return false; }
        }
        return std::all_of(cells.begin(), cells.end(), [](const cell& c) { return c.bg == 40; });
    }
};

}  // namespace bench
