// The simulated link: the program's side drives the back-end's own refresh and pacing calls step by step in
// virtual time, as the seam does; the link is plain queues, and the terminal a small VT screen that answers.
#include "link_sim.hpp"

#include "pacing.hpp"
#include "refresh.hpp"
#include "replies.hpp"
#include "screen_model.hpp"
#include "settle.hpp"
#include "sim_terminal.hpp"
#include "vt_render.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>

namespace link_sim {

namespace {
namespace pacing = nt_console::pacing;
namespace refresh = nt_console::refresh;
namespace model = nt_console::model;
using link_sim::terminal_kind;
using pacing::input_action;

constexpr double step = 0.0005;           // seconds of virtual time per step of the program
constexpr std::size_t pty_room = 20'480;  // what a Linux pty takes before a write finds no room
constexpr int columns = 80;
constexpr int rows = 25;
constexpr int frames_per_step = 30;            // the saver renews every cell several times between two refreshes
constexpr double in_flight_slack = 4096;       // the refresh that goes as the rate changes, and the first probes
constexpr double in_flight_trip_least = 0.02;  // a round trip counts as at least this long for the bound
// What a link too fast to measure may hold as it slows: 20 ms of the fastest it reads as, for a fast link near by is
// asked rarely, so that a key is seldom read with an answer.
constexpr double unlimited_window = 40e6 * 0.02;

std::string printable(const std::string& bytes) {
    std::string out;
    for (const char ch : bytes) {
        if (ch == 0x1b) {
            out += "^";
        } else {
            out += ch;
        }
    }
    return out;
}

// Bytes in order, taken from the front without moving the rest each time.
struct byte_queue {
    std::string data;
    std::size_t head{0};
    [[nodiscard]] std::size_t size() const { return data.size() - head; }
    [[nodiscard]] bool empty() const { return size() == 0; }
    void append(const std::string& bytes, std::size_t from, std::size_t n) { data.append(bytes, from, n); }
    std::string take(std::size_t n) {
        std::string out = data.substr(head, n);
        head += n;
        if (head > 65536 && head * 2 > data.size()) {
            data.erase(0, head);
            head = 0;
        }
        return out;
    }
};

// A small, fast generator for the frames: splitmix64.
struct frame_random {
    std::uint64_t state{7};
    std::uint64_t operator()() {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30U)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27U)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31U);
    }
};

enum class phase : unsigned char { running, closing, settling, stopped, exited };

struct simulation {
    const link_case& c;
    run_result r{};
    frame_random random{};

    // The program.
    model::screen_buffer screen{};
    refresh::state refreshes{};
    pacing::state link{};
    phase now{phase::running};
    bool handler{false};   // the settle runs in a signal handler: keys are dropped
    bool stopping{false};  // the settle is a stop's: the program stops after it
    bool stop_taken{false};
    bool continued{false};
    bool repaint{false};
    std::string closing;  // the closing's bytes, written as the pty takes them
    std::size_t closing_written{0};

    // Program to terminal: the pty, then (ssh) a buffer behind the rate, then the wire's delay.
    byte_queue pty;
    byte_queue buffer;
    double allowance{0};
    std::deque<std::pair<double, std::string>> wire;  // arrival at the terminal, bytes
    double written_total{0};
    double drawn_total{0};
    double written_while_silent{0};
    double closing_ends{-1};         // written_total at the closing's last byte
    std::vector<double> request_at;  // when each request went into the pty

    // The terminal, and terminal to program.
    sim_terminal::on_link term;
    std::deque<std::pair<double, std::string>> upstream;  // arrival at the keyboard, bytes
    double last_arrival{0};
    std::string keyboard;  // arrived, not read
    double last_cells_at{-1};
    bool key_typed{false};

    double t{0};
    bool trace{std::getenv("LINK_SIM_TRACE") != nullptr};

    explicit simulation(const link_case& lc) : c{lc}, term{sim_terminal::for_case(lc)} {}

    // Sends bytes up from the terminal: they reach the keyboard one way later, in order.
    void send_up(double at, std::string bytes, int request) {
        const double arrival = std::max(at + c.one_way, last_arrival);
        last_arrival = arrival;
        if (request >= 0 && static_cast<std::size_t>(request) < request_at.size()) {
            r.longest_trip = std::max(r.longest_trip, arrival - request_at[static_cast<std::size_t>(request)]);
        }
        upstream.emplace_back(arrival, std::move(bytes));
    }

    // The most the link may hold at a rate: about a round trip of it, and two paced refreshes (a free one is less).
    [[nodiscard]] double bound_at(double rate) const {
        const double late =
            c.split_gap + (c.terminal == terminal_kind::late || c.terminal == terminal_kind::stall ? c.late_s : 0);
        const double trip = std::max(2 * c.one_way + late, in_flight_trip_least);
        return rate * (trip + 2 * pacing::paced_interval_s) + in_flight_slack;
    }

    // What the link drains between two moments at the rates in force; -1 when it was unlimited meanwhile.
    [[nodiscard]] double drained(double from, double to) const {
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
    [[nodiscard]] double in_flight_bound() const {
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

    void note_in_flight() {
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
    void check_screen() {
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

    void draw(const std::string& bytes) {
        const int scrolls_before = term.screen.scrolls;
        term.feed(bytes, t);
        if (trace && term.screen.scrolls != scrolls_before) {
            std::fprintf(stderr, "%.4f the terminal scrolled, drawing \"%s\"\n", t, printable(bytes).c_str());
        }
        drawn_total += static_cast<double>(bytes.size());
        if (t < c.key_at && now == phase::running) {
            if (last_cells_at >= 0) {
                r.longest_gap_before_key = std::max(r.longest_gap_before_key, t - last_cells_at);
            }
            last_cells_at = t;
        }
        if (drawn_total >= full_screen_bytes && r.first_full_screen < 0) { r.first_full_screen = t; }
        if (closing_ends >= 0 && r.banner_drawn < 0 && drawn_total >= closing_ends) { r.banner_drawn = t; }
    }

    // One step of the link: sshd empties the pty into its buffer, the rate lets bytes onto the wire, the terminal
    // draws what reaches it and answers, and the answers and the key come up.
    void link_step() {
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
            // While the saver is stopped, the shell reads the terminal.
            (now == phase::stopped ? r.shell_got : keyboard) += upstream.front().second;
            upstream.pop_front();
        }
    }

    // Writes as much as the pty takes now, whole elements: the rest of one cut is carried, and goes first next
    // time, so it counts as gone.
    std::size_t write(const std::string& bytes, std::size_t from) {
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
            ++r.requests;
        }
        pty.append(bytes, from, n);
        written_total += static_cast<double>(n);
        return n;
    }

    // The saver's frames between two looks at the keyboard: random cells in random colours.
    void frames() {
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

    void frame_refresh() {
        if (!refresh::due(refreshes, link, t, repaint)) { return; }
        if (refresh::starting(link, screen)) { pacing::begin(link, true); }
        if (!refresh::prepare(refreshes, screen, link, t, false, false, repaint)) {
            if (trace && static_cast<int>(t * 1000) % 250 == 0) {
                std::fprintf(
                    stderr, "%.4f no refresh: mode %d, tokens %.0f, rate %.0f, silent %d, probe out %d, longest %.3f\n",
                    t, static_cast<int>(link.pace), link.tokens, link.rate, link.silent ? 1 : 0, link.probe_out ? 1 : 0,
                    link.longest_trip);
                std::fprintf(stderr, "    unacked %.0f, outstanding %zu, take budget %zu, shortest %.4f\n",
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
            std::fprintf(stderr, "%.4f refresh %zu of %zu bytes (cells %zu%s), mode %d, pty %zu, in flight %.0f\n", t,
                         sent, refreshes.pending.size() + sent, refreshes.cells, refreshes.after ? ", request" : "",
                         static_cast<int>(link.pace), pty.size(), written_total - drawn_total);
        }
    }

    void take(const std::string& bytes) {
        const pacing::input_split split = pacing::take_input(link, bytes, t);
        r.keys_taken += split.keys;
        if (handler) { return; }  // a handler drops the keys: the run ends without them
        if (trace && (!bytes.empty() || !split.keys.empty())) {
            std::fprintf(stderr, "%.4f take \"%s\": keys \"%s\", %d answers, held %zu, outstanding %zu\n", t,
                         printable(bytes).c_str(), printable(split.keys).c_str(), split.answers, link.held_length,
                         link.outstanding);
        }
        for (const pacing::report& rep : split.reports) {
            refresh::take_report(refreshes, rep);
        }
        if (!split.keys.empty() && now == phase::running) { end_run(); }
    }

    void end_run();
    void poll_keyboard();
    void settle_step();
    void signals();
    void run(double limit, double after);
};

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
        if (trace) { std::fprintf(stderr, "%.4f key with %zu bytes waiting\n", t, keyboard.size()); }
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

// The bounded wait at the end, in the seam or in a signal handler, as the back-end's own loop plays it.
void simulation::settle_step() {
    sim_calls calls{*this};
    pacing::settle(link, calls, handler, stopping ? pacing::after_settle::keep : pacing::after_settle::forget);
    if (stopping) {
        now = phase::stopped;
        r.stopped_at = t;
    } else {
        now = phase::exited;
        r.exited = t;
        r.answered_before_exit = link.answered;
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
    if (r.banner_drawn >= 0) { check_screen(); }
}
}  // namespace

run_result play(const link_case& c, double limit, double after) {
    simulation sim{c};
    sim.run(limit, after);
    return sim.r;
}

}  // namespace link_sim
