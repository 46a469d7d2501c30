// The simulated terminal's answers on a link, in the manners real and odd terminals show.
#include "sim_terminal.hpp"

#include "measure.hpp"
#include "replies.hpp"

#include <algorithm>

namespace sim_terminal {

namespace {
using link_sim::terminal_kind;
constexpr double twice_gap = 0.002;  // between a doubled answer's two copies

// Whether the answer numbered `n` is sent at all.
bool answered(const link_sim::link_case& c, int n) {
    switch (c.terminal) {
    case terminal_kind::never:
        return false;
    case terminal_kind::first_only:
        return n == 0;
    case terminal_kind::drops:
        return n == 0 || c.drop_every <= 0 || n % c.drop_every != c.drop_every - 1;
    default:
        return true;
    }
}

std::string in_manner(const link_sim::link_case& c, std::string bytes) {
    if (c.terminal == terminal_kind::other_reply) { return "\x1b[?62;22c"; }
    if (c.terminal == terminal_kind::eight_bit) { bytes.replace(0, 2, "\x9b"); }
    return bytes;
}
}  // namespace

on_link for_case(const link_sim::link_case& c) {
    on_link t;
    t.manner = c;
    t.screen.immediate_wrap = c.wraps_at_once;
    t.screen.reads_bytes = c.bytes;
    if (c.wide) {
        t.screen.width = [](int byte) {
            return nt_console::measure::ambiguous(static_cast<std::uint8_t>(byte)) ? 2 : 1;
        };
    }
    return t;
}

// One answer out, in order behind what went before it; cut in two where the case says.
// An answer that waits behind the rest of one cut goes whole with that rest, as the bytes behind a delayed segment
// arrive with it.
void on_link::send(const std::string& form, double out, int request) {
    const bool behind = out <= held_until && !ready.empty();
    const bool cut =
        manner.split_at > 0 && manner.split_at < form.size() && (request != 0 || manner.first_split) && !behind;
    if (cut) {
        ready.push_back(reply{form.substr(0, manner.split_at), out, request});
        ready.push_back(reply{form.substr(manner.split_at), out + manner.split_gap, -1});
        held_until = out + manner.split_gap;
    } else {
        ready.push_back(reply{form, out, request});
        held_until = out;
    }
}

void on_link::feed(const std::string& bytes, double at) {
    screen.feed(bytes);
    std::size_t from = 0;
    while (from < screen.replies.size()) {
        const auto k = nt_console::replies::classify(screen.replies.data() + from, screen.replies.size() - from);
        const std::string one = screen.replies.substr(from, k.length);
        from += k.length;
        const int n = answers_given++;
        if (!answered(manner, n)) { continue; }
        double out = at;
        if (manner.terminal == terminal_kind::late) { out += manner.late_s; }
        if (manner.terminal == terminal_kind::stall && n == manner.stall_at) { out += manner.late_s; }
        const std::string form = in_manner(manner, one);
        const int copies = manner.terminal == terminal_kind::twice ? 2 : 1;
        for (int k = 0; k < copies; ++k) {
            send(form, std::max(k == 0 ? out : held_until + twice_gap, held_until), k == 0 ? n : -1);
        }
    }
    screen.replies.clear();
}

void on_link::type(const std::string& key, double at) {
    const double out = std::max(at, held_until);
    held_until = out;
    ready.push_back(reply{key, out, -1});
}

std::vector<reply> on_link::take_replies(double at) {
    std::vector<reply> out;
    if (ready.empty()) { return out; }
    std::stable_sort(ready.begin(), ready.end(), [](const reply& a, const reply& b) { return a.sent_at < b.sent_at; });
    std::size_t n = 0;
    while (n < ready.size() && ready[n].sent_at <= at) {
        out.push_back(std::move(ready[n]));
        ++n;
    }
    ready.erase(ready.begin(), ready.begin() + static_cast<std::ptrdiff_t>(n));
    return out;
}

}  // namespace sim_terminal
