// The simulated link's side: the pty the program writes into, sshd's buffer behind the rate, the wire's delay, the
// terminal that draws what reaches it and answers, and the bytes in flight and the final screen the promises check.
#include "link_simulation.hpp"
#include "replies.hpp"
#include "vt_render.hpp"

#include <algorithm>
#include <cstdio>

namespace link_sim::detail {

// Sends bytes up from the terminal: they reach the keyboard one way later, in order.
void simulation::send_up(double at, std::string bytes, int request) {
    const double arrival = std::max(at + c.one_way, last_arrival);
    last_arrival = arrival;
    if (request >= 0 && static_cast<std::size_t>(request) < request_at.size()) {
        replied[static_cast<std::size_t>(request)] = true;
        if (!late_watch) {
            r.longest_trip = std::max(r.longest_trip, arrival - request_at[static_cast<std::size_t>(request)]);
        }
    }
    upstream.emplace_back(arrival, std::move(bytes));
}

// The most the link may hold at a rate: about a round trip of it, and two paced refreshes (a free one is less).
double simulation::bound_at(double rate) const {
    const double late =
        c.split_gap + (c.terminal == terminal_kind::late || c.terminal == terminal_kind::stall ? c.late_s : 0);
    const double trip = std::max(2 * c.one_way + late, in_flight_trip_least);
    return rate * (trip + 2 * pacing::paced_interval_s) + in_flight_slack;
}

// What the link drains between two moments at the rates in force; -1 when it was unlimited meanwhile.
double simulation::drained(double from, double to) const {
    double total = 0;
    double at = from;
    while (at < to) {
        double next = to;
        for (const rate_change& k : c.changes) {
            if (k.at > at && k.at < next) { next = k.at; }
        }
        const double rate = rate_at(c, at);
        if (rate < 0) { return -1; }
        total += rate * (next - at);
        at = next;
    }
    return total;
}

// The bound now, and what a change of rate left above the new one: the old bound, draining at the rates since.
double simulation::in_flight_bound() const {
    const double now_rate = rate_at(c, t);
    if (now_rate < 0) { return -1; }  // unlimited: nothing stays on the link
    double bound = bound_at(now_rate);
    for (const rate_change& k : c.changes) {
        if (k.at > t) { break; }
        const double before = rate_at(c, k.at - 1e-6);
        const double gone = drained(k.at, t);
        const double left = (before < 0 ? unlimited_window : bound_at(before)) - (gone < 0 ? 1e18 : gone);
        bound = std::max(bound, left + bound_at(now_rate));
    }
    return bound;
}

void simulation::note_in_flight() {
    // A terminal counted as silent gets frames still, slowly: a stalled link and a mute terminal look the same,
    // and what went meanwhile may drain after the silence.
    // So may what went before the first answers showed the link: the saver could not know it.
    if (link.silent || !link.answered || link.rate <= 0) { written_while_silent = written_total; }
    if (now != phase::running || !link.answered || link.silent || t >= c.key_at) { return; }
    const double bound = in_flight_bound();
    if (bound < 0) { return; }
    const double excess = written_total - drawn_total - bound - std::max(written_while_silent - drawn_total, 0.0);
    if (excess > r.most_in_flight) {
        r.most_in_flight = excess;
        r.in_flight_bound_at = t;
    }
}

// The final screen against the model: every cell's glyph and background, and the foreground of a glyph.
void simulation::check_screen() {
    for (int y = 0; y < rows && r.screen_wrong.empty(); ++y) {
        for (int x = 0; x < columns && r.screen_wrong.empty(); ++x) {
            const model::cell& m = model::at(screen, x, y);
            const sim_terminal::cell& shown = term.screen.at(x, y);
            const int ch = m.ch == 0 ? ' ' : m.ch;
            const bool fg_shows = ch != ' ';
            if (shown.byte != ch || shown.bg != sim_terminal::bg_parameter(m.attribute) ||
                (fg_shows && shown.fg != sim_terminal::fg_parameter(m.attribute))) {
                r.screen_wrong = std::to_string(x) + "," + std::to_string(y) + ": " + std::to_string(shown.byte) +
                                 " for " + std::to_string(ch);
            }
        }
    }
}

void simulation::draw(const std::string& bytes) {
    const int scrolls_before = term.screen.scrolls;
    term.feed(bytes, t);
    if (trace && term.screen.scrolls != scrolls_before) {
        (void)std::fprintf(stderr, "%.4f the terminal scrolled, drawing \"%s\"\n", t, printable(bytes).c_str());
    }
    drawn_total += static_cast<double>(bytes.size());
    if (t < c.key_at && now == phase::running) {
        if (last_cells_at >= 0) { r.longest_gap_before_key = std::max(r.longest_gap_before_key, t - last_cells_at); }
        last_cells_at = t;
    }
    if (drawn_total >= full_screen_bytes && r.first_full_screen < 0) { r.first_full_screen = t; }
    if (closing_ends >= 0 && r.banner_drawn < 0 && drawn_total >= closing_ends) { r.banner_drawn = t; }
}

// One step of the link: sshd empties the pty into its buffer, the rate lets bytes onto the wire, the terminal
// draws what reaches it and answers, and the answers and the key come up.
void simulation::link_step() {
    if (c.ssh) {
        const std::size_t room = c.buffer == 0 ? pty.size() : c.buffer - std::min(c.buffer, buffer.size());
        const std::size_t n = std::min(room, pty.size());
        const std::string moved = pty.take(n);
        buffer.append(moved, 0, n);
    }
    byte_queue& from = c.ssh ? buffer : pty;
    const double rate = rate_at(c, t);
    allowance = rate < 0 ? static_cast<double>(from.size()) : std::min(allowance + rate * step, rate * 0.001 + 1);
    const auto n = static_cast<std::size_t>(std::min(allowance, static_cast<double>(from.size())));
    if (n > 0) {
        wire.emplace_back(t + c.one_way, from.take(n));
        allowance -= static_cast<double>(n);
    }
    while (!wire.empty() && wire.front().first <= t) {
        draw(wire.front().second);
        wire.pop_front();
    }
    note_in_flight();
    if (!key_typed && t >= c.key_at && (c.signal_at < 0 || c.key_at < c.signal_at)) {
        key_typed = true;
        term.type(c.key, c.key_at);
    }
    for (sim_terminal::reply& a : term.take_replies(t)) {
        r.answers += a.request >= 0 ? 1 : 0;
        send_up(a.sent_at, std::move(a.bytes), a.request);
    }
    while (!upstream.empty() && upstream.front().first <= t) {
        if (key_typed && r.key_arrived < 0 && upstream.front().second.find(c.key) != std::string::npos) {
            r.key_arrived = t;
        }
        if (trace) {
            (void)std::fprintf(stderr, "%.4f arrives \"%s\"%s\n", t, printable(upstream.front().second).c_str(),
                               now == phase::stopped  ? " (stopped)"
                               : now == phase::exited ? " (exited)"
                                                      : "");
        }
        // While the saver is stopped, the shell reads the terminal.
        (now == phase::stopped ? r.shell_got : keyboard) += upstream.front().second;
        if (now == phase::stopped) { r.shell_got_stopped = r.shell_got.size(); }
        upstream.pop_front();
    }
}

// Writes as much as the pty takes now, whole elements: the rest of one cut is carried, and goes first next
// time, so it counts as gone.
std::size_t simulation::write(const std::string& bytes, std::size_t from) {
    const std::size_t room = pty_room - std::min(pty_room, pty.size());
    const std::size_t left = bytes.size() - from;
    if (room == 0 || left == 0) { return 0; }
    std::size_t n = std::min(room, left);
    if (n < left) {
        const std::size_t whole = nt_console::vt::whole_prefix(bytes.data() + from, left, n);
        n = whole < n ? whole + nt_console::vt::element_length(bytes.data() + from + whole, left - whole) : whole;
    }
    for (std::size_t at = bytes.find(nt_console::replies::report_request, from); at < from + n;
         at = bytes.find(nt_console::replies::report_request, at + 1)) {
        request_at.push_back(t);
        replied.push_back(false);
        ++r.requests;
    }
    pty.append(bytes, from, n);
    written_total += static_cast<double>(n);
    return n;
}

}  // namespace link_sim::detail
