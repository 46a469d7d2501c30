// The terminal's replies told from keys: pure decisions over a few bytes.
#include "replies.hpp"

namespace nt_console::replies {

bool report_cell(const char* params, std::size_t length, int& row, int& column) {
    row = 0;
    column = 0;
    std::size_t i = 0;
    for (; i < length && params[i] >= '0' && params[i] <= '9'; ++i) {
        row = row * 10 + (params[i] - '0');
        if (row > 100000) { return false; }
    }
    if (i == length || params[i] != ';') { return false; }
    for (++i; i < length && params[i] >= '0' && params[i] <= '9'; ++i) {
        column = column * 10 + (params[i] - '0');
        if (column > 100000) { return false; }
    }
    return i == length;
}

classified classify(const char* b, std::size_t n) {
    const auto lead = static_cast<unsigned char>(b[0]);
    std::size_t p = 0;
    bool eight_bit = false;
    if (lead == 0x1B) {
        if (n == 1) { return {reading::more, 0, 0, false}; }
        // ESC then ESC, or then the 8-bit CSI: the ESC alone is a key, and what follows begins anew.
        if (b[1] == '\x1b' || static_cast<unsigned char>(b[1]) == 0x9BU) { return {reading::key, 1, 0, false}; }
        if (b[1] != '[') { return {reading::key, 2, 0, false}; }
        p = 2;
    } else if (lead == 0x9B) {
        p = 1;
        eight_bit = true;
    } else if (lead >= 0xC2 && lead <= 0xF4) {
        // A UTF-8 character: its continuation bytes are its own, whatever their values (0x9B among them).
        const std::size_t whole = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
        std::size_t i = 1;
        while (i < whole && i < n && (static_cast<unsigned char>(b[i]) & 0xC0U) == 0x80U) {
            ++i;
        }
        if (i < whole && i == n) { return {reading::more, 0, 0, false}; }
        return {reading::key, i, 0, false};
    } else {
        return {reading::key, 1, 0, false};
    }
    std::size_t i = p;
    const bool marked = i < n && (b[i] == '?' || b[i] == '>');
    while (i < n && b[i] >= 0x30 && b[i] <= 0x3F) {
        ++i;
    }
    while (i < n && b[i] >= 0x20 && b[i] <= 0x2F) {
        ++i;
    }
    if (i == n) { return {marked || eight_bit ? reading::sure : reading::more, 0, 0, false}; }
    const char final = b[i];
    if (final < 0x40 || final > 0x7E) { return {reading::key, i, 0, false}; }  // broken: keys, then anew
    const std::size_t params = p + (marked ? 1 : 0);
    bool answer = marked || eight_bit;
    if (!answer && final == 'R') {
        int row = 0;
        int column = 0;
        answer = report_cell(b + params, i - params, row, column) && (row != 1 || column > 16);
    }
    return {answer ? reading::answer : reading::key, i + 1, params, marked};
}

}  // namespace nt_console::replies
