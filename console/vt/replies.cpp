// What arrives on the keyboard told apart: pure decisions over a few bytes, through the sequences' scanner and table.
#include "replies.hpp"

#include "sequences.hpp"

namespace nt_console::replies {

namespace {
constexpr classified key(std::size_t length) { return {reading::key, length, false, 0, 0}; }

// A UTF-8 character from its lead: its continuation bytes are its own, whatever their values (0x9B among them).
classified utf8_character(const char* b, std::size_t n) {
    const auto lead = static_cast<unsigned char>(b[0]);
    const std::size_t whole = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    std::size_t i = 1;
    while (i < whole && i < n && (static_cast<unsigned char>(b[i]) & 0xC0U) == 0x80U) {
        ++i;
    }
    if (i < whole && i == n) { return {reading::more, 0, false, 0, 0}; }
    return key(i);
}

// A CSI sequence whose body starts at `p`.
classified csi(const char* b, std::size_t n, std::size_t p, sequences::introducer lead) {
    sequences::sequence s;
    s.lead = lead;
    std::size_t i = p;
    for (; i < n; ++i) {
        const sequences::step taken = sequences::scan(s, static_cast<unsigned char>(b[i]));
        if (taken == sequences::step::broken) { return key(i); }  // broken: keys, then anew
        if (taken == sequences::step::ended) { break; }
    }
    switch (sequences::meaning_of(s)) {
    case sequences::meaning::more:
        return {reading::more, 0, false, 0, 0};
    case sequences::meaning::sure:
        return {reading::sure, 0, false, 0, 0};
    case sequences::meaning::key:
        return key(i + 1);
    case sequences::meaning::answer:
        break;
    }
    sequences::report_cell cell{0, 0};
    const bool report = sequences::position_report(s, cell);
    return {reading::answer, i + 1, report, cell.row, cell.column};
}
}  // namespace

classified classify(const char* b, std::size_t n) {
    const auto lead = static_cast<unsigned char>(b[0]);
    if (lead == 0x9B) { return csi(b, n, 1, sequences::introducer::csi_8bit); }
    if (lead >= 0xC2 && lead <= 0xF4) { return utf8_character(b, n); }
    if (lead != 0x1B) { return key(1); }
    if (n == 1) { return {reading::more, 0, false, 0, 0}; }
    // ESC then ESC, or then the 8-bit CSI: the ESC alone is a key, and what follows begins anew. ESC and anything
    // but [ (SS3 among them) is a key whatever follows: no answer begins so.
    if (b[1] == '\x1b' || static_cast<unsigned char>(b[1]) == 0x9BU) { return key(1); }
    if (b[1] != '[') { return key(2); }
    return csi(b, n, 2, sequences::introducer::csi);
}

bool answer_goes_on(int byte, bool& taken) {
    sequences::sequence rest;
    rest.length = 1;  // past any marker: only where the byte stands in the form counts
    const sequences::step step = sequences::scan(rest, byte);
    taken = step != sequences::step::broken;
    return step == sequences::step::more;
}

}  // namespace nt_console::replies
