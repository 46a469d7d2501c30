// The escape sequences' scanner and the table of their meanings.
#include "sequences.hpp"

namespace nt_console::sequences {

namespace {
bool answer_only(const sequence& s) { return s.lead == introducer::csi_8bit || s.marker == '?' || s.marker == '>'; }
}  // namespace

step scan(sequence& s, int byte) {
    if (byte < 0x20 || byte > 0x7E) { return step::broken; }
    const bool first = s.length == 0;
    ++s.length;
    if (byte >= 0x40) {
        s.final_byte = byte;
        return step::ended;
    }
    // An intermediate, or a parameter after one (malformed): no form of ours has either.
    if (byte < 0x30 || s.in_intermediates) {
        s.in_intermediates = true;
        s.odd = true;
    } else if (byte <= '9') {
        if (s.count == 0) { s.count = 1; }
        if (s.count <= 2) {
            int& value = s.values[static_cast<std::size_t>(s.count - 1)];
            if (value <= number_limit) { value = value * 10 + (byte - '0'); }
        }
    } else if (byte == ';') {
        if (s.count == 0) { s.count = 1; }
        if (s.count < 3) { ++s.count; }
        if (s.count > 2) { s.odd = true; }
    } else if (first && byte >= '<') {
        s.marker = static_cast<char>(byte);
    } else {
        s.odd = true;  // ':' sub-parameters, or a marker past the first byte
    }
    return step::more;
}

bool position_report(const sequence& s, report_cell& cell) {
    if (s.lead == introducer::ss3 || s.final_byte != 'R' || s.marker != 0 || s.odd || s.count != 2) { return false; }
    if (s.values[0] > number_limit || s.values[1] > number_limit) { return false; }
    cell = report_cell{s.values[0], s.values[1]};
    return true;
}

meaning meaning_of(const sequence& s) {
    if (s.final_byte < 0) { return answer_only(s) ? meaning::sure : meaning::more; }
    if (answer_only(s)) { return meaning::answer; }
    // CSI 1 ; m R is F3 with modifier m (xterm's form), and so is CSI ; m R to the decoder: a row below the first, or
    // a column beyond any modifier, is an answer.
    report_cell cell{};
    if (position_report(s, cell) && (cell.row > 1 || cell.column > 16)) { return meaning::answer; }
    return meaning::key;
}

}  // namespace nt_console::sequences
