// The harnesses' terminal: what a pty's reader draws of the bytes it takes, enough to tell when the banner is
// fully drawn, when the screen was first full and whether the final screen is right; what it answers, and how an
// odd terminal sends its answers.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace bench {

// The answer a plain terminal owes one request, in the order the requests came.
struct reply {
    enum class kind { da1, da2, cpr } what;
    std::string bytes;
};

// A VT terminal of 80 x 25 as far as the programs here use one: CUP, CUF, CUB, CR, LF, ED, SGR colours, REP,
// deferred wrap, back-colour erase, one column per glyph. It answers DA1 (CSI c, CSI 0 c), DA2 (CSI > c, CSI > 0 c) and
// CPR (CSI 6 n: the cursor's row and column, 1-based) once it has drawn everything before them.
struct terminal {
    static constexpr int columns = 80;
    static constexpr int rows = 25;
    struct cell {
        char32_t glyph{U' '};
        int bg{40};
        int fg{37};
    };
    std::vector<cell> cells = std::vector<cell>(columns * rows);
    int x = 0;
    int y = 0;
    int bg = 40;
    int fg = 37;
    bool wrap_pending = false;
    char32_t last_glyph = 0;  // for REP: the glyph just drawn, 0 after anything else
    std::string partial;
    std::string da1 = "\x1b[?62;22c";
    std::string da2 = "\x1b[>0;10;1c";
    std::vector<reply> replies;  // owed, in order; the caller takes them
    // The first full screen: every cell has shown something other than the clear's blank on black at least once.
    // The programs here clear first, with ED or by drawing every cell blank, so from their first byte that is since
    // the first clear. The bottom-right cell is left out: neither draws it, since a glyph there would scroll.
    std::vector<bool> drawn = std::vector<bool>(columns * rows);
    int cells_drawn = 0;

    cell& at(int cx, int cy) { return cells[static_cast<std::size_t>(cy * columns + cx)]; }

    void line_feed() {
        if (++y == rows) {
            y = rows - 1;
            cells.erase(cells.begin(), cells.begin() + columns);
            cells.resize(columns * rows, cell{U' ', bg, fg});
        }
    }

    void put(char32_t u) {
        if (wrap_pending) {
            x = 0;
            wrap_pending = false;
            line_feed();
        }
        at(x, y) = cell{u, bg, fg};
        if ((u != U' ' || bg != 40) && (x != columns - 1 || y != rows - 1)) {
            const auto k = static_cast<std::size_t>(y * columns + x);
            cells_drawn += drawn[k] ? 0 : 1;
            drawn[k] = true;
        }
        if (x + 1 == columns) {
            wrap_pending = true;
        } else {
            ++x;
        }
        last_glyph = u;
    }

    // REP: the glyph just drawn, `count` times more; after anything else, nothing.
    void repeat(int count) {
        const char32_t glyph = last_glyph;
        for (int k = 0; k < count && glyph != 0; ++k) {
            put(glyph);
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
                last_glyph = 0;
                x = 0;
                wrap_pending = false;
                ++i;
            } else if (c == '\n') {
                last_glyph = 0;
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
                put(u);
                i += length;
            }
        }
        partial.erase(0, i);
    }

    void colours(const std::vector<int>& p) {
        for (const int n : p.empty() ? std::vector<int>{0} : p) {
            if (n == 0) {
                bg = 40;
                fg = 37;
            }
            if ((n >= 40 && n <= 47) || (n >= 100 && n <= 107)) { bg = n; }
            if ((n >= 30 && n <= 37) || (n >= 90 && n <= 97)) { fg = n; }
        }
    }

    void csi(const std::string& body, char final) {
        const char marker = body.empty() ? '\0' : body[0];
        const bool private_mode = marker == '?' || marker == '>';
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
        if (final == 'b' && !private_mode) {
            repeat(arg(0, 1));
            return;
        }
        last_glyph = 0;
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
            if (arg(0, 0) == 2) { std::fill(cells.begin(), cells.end(), cell{U' ', bg, fg}); }
            break;
        case 'm':
            colours(p);
            break;
        case 'c':
            if (!private_mode && arg(0, 0) == 0) { replies.push_back({reply::kind::da1, da1}); }
            if (marker == '>' && arg(0, 0) == 0) { replies.push_back({reply::kind::da2, da2}); }
            break;
        case 'n':
            if (!private_mode && arg(0, 0) == 6) {
                replies.push_back(
                    {reply::kind::cpr, "\x1b[" + std::to_string(y + 1) + ';' + std::to_string(x + 1) + 'R'});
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
    [[nodiscard]] bool screen_full() const { return cells_drawn == columns * rows - 1; }
};

// How a terminal sends what it owes: on time, or as the odd terminals and links met in use do.
enum class manner {
    plain,
    late,        // every answer `seconds` late
    twice,       // every answer twice, `seconds` apart, as a chain of two terminals answers
    first_only,  // the first request's answer, then none
    never,
    eight_bit,  // 0x9B, the 8-bit CSI, in place of ESC [
    da2_like,   // DA1 answered in DA2's form, ESC [ > 0 ; 10 ; 1 c
    stalled,    // answer `count` (1 for the first) held `seconds`, and those behind it with it
    cpr_only,   // cursor reports, and no DA answer at all, as Eterm does
    split,      // every answer in two parts, the second from byte `count` on, `seconds` after the first
};
struct answering {
    manner how = manner::plain;
    double seconds = 0;
    int count = 0;
};

// "plain", "late:MS", "twice[:MS]", "first", "never", "8bit", "da2", "stall:N:MS", "cpr", "split:BYTE:MS".
inline bool parse_answering(const std::string& text, answering& out) {
    const std::size_t colon = text.find(':');
    const std::string name = text.substr(0, colon);
    std::vector<double> numbers;
    for (std::size_t at = colon; at != std::string::npos; at = text.find(':', at + 1)) {
        numbers.push_back(std::strtod(text.c_str() + at + 1, nullptr));
    }
    const auto number = [&](std::size_t k, double fallback) { return k < numbers.size() ? numbers[k] : fallback; };
    const std::array<std::pair<const char*, manner>, 10> names{{{"plain", manner::plain},
                                                                {"late", manner::late},
                                                                {"twice", manner::twice},
                                                                {"first", manner::first_only},
                                                                {"never", manner::never},
                                                                {"8bit", manner::eight_bit},
                                                                {"da2", manner::da2_like},
                                                                {"stall", manner::stalled},
                                                                {"cpr", manner::cpr_only},
                                                                {"split", manner::split}}};
    for (const auto& [word, how] : names) {
        if (name != word) { continue; }
        out = answering{how, 0, 0};
        if (how == manner::late) { out.seconds = number(0, 700) / 1000; }
        if (how == manner::twice) { out.seconds = number(0, 10) / 1000; }
        if (how == manner::stalled) {
            out.count = static_cast<int>(number(0, 3));
            out.seconds = number(1, 3000) / 1000;
        }
        if (how == manner::split) {
            out.count = static_cast<int>(number(0, 3));
            out.seconds = number(1, 50) / 1000;
        }
        return true;
    }
    return false;
}

inline std::string describe(const answering& a) {
    const auto ms = [](double s) { return std::to_string(std::lround(s * 1000)) + " ms"; };
    switch (a.how) {
    case manner::plain:
        return "";
    case manner::late:
        return "answers " + ms(a.seconds) + " late";
    case manner::twice:
        return "answers twice";
    case manner::first_only:
        return "answers the first request only";
    case manner::never:
        return "never answers";
    case manner::eight_bit:
        return "answers in 8-bit form";
    case manner::da2_like:
        return "answers DA1 like DA2";
    case manner::stalled:
        return "answer " + std::to_string(a.count) + " stalled " + ms(a.seconds);
    case manner::cpr_only:
        return "answers CPR, never DA";
    case manner::split:
        return "answers split at byte " + std::to_string(a.count) + ", " + ms(a.seconds) + " apart";
    }
    return "";
}

// Sends a terminal's replies in its manner: bytes to type back, each with its time on the caller's clock (seconds),
// in order. Answers leave one after another: one held back holds those behind it.
struct answerer {
    answering manner_of;
    int answered = 0;  // replies taken so far
    double last = 0;   // the latest time given out

    std::vector<std::pair<double, std::string>> answer(const reply& r, double now) {
        std::vector<std::pair<double, std::string>> out;
        const int n = ++answered;
        const auto send = [&](double at, std::string bytes) {
            last = std::max(last, at);
            out.emplace_back(last, std::move(bytes));
        };
        std::string bytes = r.bytes;
        switch (manner_of.how) {
        case manner::never:
            return out;
        case manner::first_only:
            if (n > 1) { return out; }
            break;
        case manner::cpr_only:
            if (r.what != reply::kind::cpr) { return out; }
            break;
        case manner::eight_bit:
            bytes = "\x9b" + bytes.substr(2);
            break;
        case manner::da2_like:
            if (r.what == reply::kind::da1) { bytes = "\x1b[>0;10;1c"; }
            break;
        default:
            break;
        }
        double at = now;
        if (manner_of.how == manner::late) { at += manner_of.seconds; }
        if (manner_of.how == manner::stalled && n == manner_of.count) { at += manner_of.seconds; }
        if (manner_of.how == manner::split && static_cast<std::size_t>(manner_of.count) < bytes.size()) {
            send(at, bytes.substr(0, static_cast<std::size_t>(manner_of.count)));
            send(at + manner_of.seconds, bytes.substr(static_cast<std::size_t>(manner_of.count)));
            return out;
        }
        send(at, bytes);
        if (manner_of.how == manner::twice) { send(at + manner_of.seconds, bytes); }
        return out;
    }
};

}  // namespace bench
