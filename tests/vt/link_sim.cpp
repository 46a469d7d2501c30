// The simulated link: the program's side drives the back-end's own refresh and pacing calls step by step in
// virtual time, as the seam does; the link is plain queues, and the terminal a small VT screen that answers
// (link_wire.cpp).
#include "link_sim.hpp"

#include "link_simulation.hpp"
#include "settle.hpp"

#include <algorithm>
#include <cstdio>

namespace link_sim {

namespace detail {
using pacing::input_action;

// The saver's frames between two looks at the keyboard: random cells in random colours.
void simulation::frames() {
    for (int k = 0; k < frames_per_step; ++k) {
        const std::uint64_t draw = random();
        int x = static_cast<int>((draw & 0xFFFFU) % columns);
        int y = static_cast<int>(((draw >> 16U) & 0xFFFFU) % rows);
        if (x == columns - 1 && y == rows - 1) {
            x = columns - 2;
            y = rows - 3;
        }
        auto ch = static_cast<std::uint8_t>(draw >> 32U);
        if (ch == 7 || ch == 8 || ch == 9 || ch == 10 || ch == 13) { ch = 'Q'; }
        model::cell& cell = screen.cells[static_cast<std::size_t>(y * columns + x)];
        cell = model::cell{ch, 1, static_cast<std::uint16_t>((draw >> 40U) & 0xFFU)};
        screen.touched = true;
    }
}

void simulation::frame_refresh() {
    if (!refresh::due(refreshes, link, t, repaint)) { return; }
    if (refresh::starting(link, screen)) { pacing::begin(link, true); }
    if (!refresh::prepare(refreshes, screen, link, t, false, false, repaint)) {
        if (trace && static_cast<int>(t * 1000) % 250 == 0) {
            (void)std::fprintf(
                stderr, "%.4f no refresh: mode %d, tokens %.0f, rate %.0f, silent %d, probe out %d, longest %.3f\n", t,
                static_cast<int>(link.pace), link.tokens, link.rate, link.silent ? 1 : 0, link.probe_out ? 1 : 0,
                link.longest_trip);
            (void)std::fprintf(stderr, "    unacked %.0f, outstanding %zu, take budget %zu, shortest %.4f\n",
                               link.sent_total - link.drawn_total, link.outstanding, link.take_budget,
                               link.shortest_trip);
        }
        return;
    }
    if (repaint) {
        repaint = false;
        if (continued && r.resumed_at < 0) { r.resumed_at = t; }
    }
    const std::size_t sent = write(refreshes.pending, 0);
    refresh::sent(refreshes, screen, link, t, sent, sent);
    if (trace) {
        (void)std::fprintf(stderr,
                           "%.4f refresh %zu of %zu bytes (cells %zu%s), mode %d, pty %zu, in flight %.0f, rate %.0f, "
                           "unacked %.0f, next probe %.3f\n",
                           t, sent, refreshes.pending.size() + sent, refreshes.cells,
                           refreshes.after ? ", request" : "", static_cast<int>(link.pace), pty.size(),
                           written_total - drawn_total, link.rate, link.sent_total - link.drawn_total, link.next_probe);
    }
}

void simulation::take(const std::string& bytes) {
    const pacing::input_split split = pacing::take_input(link, bytes, t);
    r.keys_taken += split.keys;
    if (handler) { return; }  // a handler drops the keys: the run ends without them
    if (trace && (!bytes.empty() || !split.keys.empty())) {
        (void)std::fprintf(stderr, "%.4f take \"%s\": keys \"%s\", %d answers, held %zu, outstanding %zu\n", t,
                           printable(bytes).c_str(), printable(split.keys).c_str(), split.answers, link.held_length,
                           link.outstanding);
    }
    for (const pacing::report& rep : split.reports) {
        refresh::take_report(refreshes, rep);
    }
    if (!split.keys.empty() && now == phase::running) { end_run(); }
}

// The closing as the saver draws it: a clear to black, then the banner from the last row, each character in a
// colour of its own; then one whole refresh.
void simulation::end_run() {
    r.key_seen = t;
    r.ended_by_itself = t < c.key_at + c.one_way - 1e-9;  // no key has reached the keyboard yet
    const auto all = static_cast<std::uint32_t>(columns * rows);
    model::fill_attribute(screen, 0x07, all, {0, 0});
    model::fill_character(screen, ' ', all, {0, 0});
    model::set_position(screen, {0, rows - 1});
    for (const char* line :
         {"***********************************************\n", "*   Written by the orvexss developers          *\n",
          "*           Orvex screen saver                *\n", "***********************************************\n"}) {
        for (const char* p = line; *p != 0; ++p) {
            model::set_attribute(screen, static_cast<std::uint16_t>(1 + random() % 15U));
            if (*p == '\n') { model::put(screen, '\r'); }
            model::put(screen, static_cast<std::uint8_t>(*p));
        }
    }
    model::set_attribute(screen, 0x07);
    refresh::end_measurement(refreshes, screen, link, t);
    refresh::closing(refreshes, screen);
    (void)refresh::prepare(refreshes, screen, link, t, true, true, false);
    closing = refreshes.pending;
    if (trace) { (void)std::fprintf(stderr, "%.4f closing of %zu bytes, pty %zu\n", t, closing.size(), pty.size()); }
    refresh::sent(refreshes, screen, link, t, closing.size(), closing.size());
    now = phase::closing;
}

// The key poll: what the seam does when the keyboard has input, or holds the start of an answer.
void simulation::poll_keyboard() {
    frame_refresh();
    if (keyboard.empty() && !pacing::holding(link)) { return; }
    switch (pacing::on_input(link, keyboard.size(), t)) {
    case input_action::none:
    case input_action::wait:
        return;
    case input_action::key:
        if (trace) { (void)std::fprintf(stderr, "%.4f key with %zu bytes waiting\n", t, keyboard.size()); }
        end_run();
        return;
    case input_action::read: {
        const std::string bytes = keyboard;
        keyboard.clear();
        take(bytes);
        return;
    }
    }
}

namespace {
// The simulation's calls for the wait at the end: the keyboard as it stands, and the time it takes.
struct sim_calls {
    simulation& sim;
    [[nodiscard]] double now() const { return sim.t; }
    [[nodiscard]] static bool keyboard() { return true; }
    [[nodiscard]] std::size_t waiting() const { return sim.keyboard.size(); }
    void advance(double seconds) {
        const double until = sim.t + seconds;
        while (sim.t < until) {
            sim.t += step;
            sim.link_step();
            if (!sim.keyboard.empty()) { return; }
        }
    }
    void wait_for_input(int ms) { advance(ms / 1000.0); }
    void pause() {
        const double until = sim.t + 0.005;
        while (sim.t < until) {
            sim.t += step;
            sim.link_step();
        }
    }
    void take(double /*now*/) {
        const std::string bytes = sim.keyboard;
        sim.keyboard.clear();
        sim.take(bytes);
    }
    static void hold() {}
    static void let_in() {}
};

// The trace's line for the wait at the end: what the pacing knows, and the requests still out.
void trace_settle(const simulation& sim) {
    (void)std::fprintf(stderr,
                       "%.4f settle%s%s: silent %d, answered %d, taken %d, longest %.3f, shortest %.3f, rate %.0f, "
                       "deadline %.3f, signal deadline %.3f\n",
                       sim.t, sim.handler ? " (handler)" : "", sim.stopping ? " (stop)" : "", sim.link.silent ? 1 : 0,
                       sim.link.answered ? 1 : 0, sim.link.answers_taken, sim.link.longest_trip, sim.link.shortest_trip,
                       sim.link.rate, pacing::settle_deadline(sim.link, sim.t),
                       pacing::signal_deadline(sim.link, sim.t));
    for (std::size_t i = 0; i < sim.link.outstanding; ++i) {
        const pacing::request& q = sim.link.out[i];
        (void)std::fprintf(stderr, "    out %d %d;%d sent %.4f burst %zu queued %.0f copies %d\n",
                           static_cast<int>(q.what), q.row, q.column, q.sent, q.burst, q.queued, q.copies);
    }
}
}  // namespace

// The bounded wait at the end, in the seam or in a signal handler, as the back-end's own loop plays it.
void simulation::settle_step() {
    sim_calls calls{*this};
    if (trace) { trace_settle(*this); }
    pacing::settle(link, calls, handler, stopping ? pacing::after_settle::keep : pacing::after_settle::forget);
    if (stopping) {
        now = phase::stopped;
        r.stopped_at = t;
        // The shell reads the terminal while the saver is stopped: what waits unread there is the shell's too, not
        // only what comes later. A continue that came during the wait finds the stop pending, and the saver goes
        // on without stopping: the shell never had the terminal.
        const bool continued_meanwhile = c.continue_at >= 0 && c.continue_at <= t;
        if (!continued_meanwhile) {
            if (!keyboard.empty() && trace) {
                (void)std::fprintf(stderr, "%.4f the shell reads \"%s\" left unread at the stop\n", t,
                                   printable(keyboard).c_str());
            }
            r.shell_got += keyboard;
            keyboard.clear();
            r.shell_got_stopped = r.shell_got.size();
        }
        signals();  // and goes on at once after such a continue, before the shell could read
    } else {
        now = phase::exited;
        r.exited = t;
        r.answered_before_exit = link.answered;
        r.answers_before_exit = link.answers_taken;
    }
}

// An ending signal, a stop and a continue, as the handlers take them.
void simulation::signals() {
    if (c.signal_at >= 0 && t >= c.signal_at && now == phase::running) {
        handler = true;
        now = phase::settling;
    }
    if (c.stop_at >= 0 && t >= c.stop_at && !stop_taken && now == phase::running) {
        stop_taken = true;
        handler = true;
        stopping = true;
        now = phase::settling;
    }
    if (c.continue_at >= 0 && t >= c.continue_at && !continued &&
        (stop_taken || c.stop_at < 0 || c.continue_at < c.stop_at)) {
        continued = stop_taken;
    }
    if (now == phase::stopped && continued) {
        handler = false;
        stopping = false;
        repaint = true;
        now = phase::running;
    }
}

void simulation::run(double limit, double after) {
    model::reset(screen, columns, rows, 0x07);
    model::set_cursor_info(screen, {25, 0});
    model::fill_attribute(screen, 0x00, columns * rows, {0, 0});
    model::fill_character(screen, ' ', columns * rows, {0, 0});
    refresh::reset(refreshes, screen, nt_console::cp437::utf8);
    pacing::reset(link, columns, rows);
    while (now != phase::exited && t < limit) {
        signals();
        if (now == phase::running) {
            frames();
            poll_keyboard();
        } else if (now == phase::closing) {
            closing_written += write(closing, closing_written);
            if (closing_written == closing.size() && closing_ends < 0) { closing_ends = written_total; }
            if (closing_written == closing.size() && pty.empty()) {  // written whole, and tcdrain returns
                r.closing_sent = t;
                now = phase::settling;
            }
        } else if (now == phase::settling) {
            settle_step();
        }
        t += step;
        link_step();
    }
    if (last_cells_at >= 0 && c.signal_at < 0) {
        r.longest_gap_before_key = std::max(r.longest_gap_before_key, std::min(c.key_at, t) - last_cells_at);
    }
    // After the program: the terminal goes on, and what reaches the keyboard is the shell's.
    r.shell_got += keyboard;
    keyboard.clear();
    const double end = t + after;
    while (t < end) {
        t += step;
        link_step();
        r.shell_got += keyboard;
        keyboard.clear();
    }
    for (std::size_t i = 0; i < request_at.size(); ++i) {
        if (!replied[i]) { r.unanswered_for = std::max(r.unanswered_for, t - request_at[i]); }
    }
    // And on, a minute at most, while a request waits for its answer and the link still holds bytes that could
    // bring it, or an answer is still on its way: one the run left on the link reaches the shell whenever it comes.
    // What comes now shows nothing more of the link's trips.
    late_watch = true;
    const double most = t + 60;
    const auto unanswered = [this] { return std::find(replied.begin(), replied.end(), false) != replied.end(); };
    const auto holding = [this] { return !pty.empty() || !buffer.empty() || !wire.empty(); };
    while (t < most && (!term.ready.empty() || !upstream.empty() || (unanswered() && holding()))) {
        t += step;
        link_step();
        r.shell_got += keyboard;
        keyboard.clear();
    }
    if (r.banner_drawn >= 0) { check_screen(); }
}

}  // namespace detail

run_result play(const link_case& c, double limit, double after) {
    detail::simulation sim{c};
    sim.run(limit, after);
    return sim.r;
}

}  // namespace link_sim
