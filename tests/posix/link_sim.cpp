// The simulated link: the program's side plays the back-end's glue over the pacing decisions, step by step in
// virtual time; the link and the terminal are plain queues.
#include "link_sim.hpp"

#include "backend_posix.hpp"
#include "pacing.hpp"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <map>
#include <vector>

namespace link_sim {

namespace {
using nt_console::pacing::input_action;
namespace pacing = nt_console::pacing;

constexpr double step = 0.0005;  // seconds of virtual time per step of the program
constexpr double refresh_interval = nt_console::backend::refresh_seconds;  // as the back-end refreshes
constexpr double paced_refresh_interval = nt_console::backend::paced_refresh_seconds;
constexpr std::size_t pty_room = 20'000;  // what a Linux pty takes before a write finds no room
constexpr double twice_gap = 0.002;       // between a doubled answer's two copies
constexpr int columns = 80;
constexpr int rows = 25;

// A piece of what the program wrote, in order: frame cells, closing bytes, or a request.
struct item {
    std::size_t bytes{0};
    bool closing{false};
    int request{-1};  // an index into the run's requests
};

struct sent_request {
    pacing::kind what;
    int row;
    int column;
    double sent;
};

// A request as the program wrote it: DA1, or a CUP and a cursor-position report.
sent_request parse_request(const std::string& bytes, double now) {
    int row = 0;
    int column = 0;
    if (bytes.find("6n") != std::string::npos) {
        if (std::sscanf(bytes.c_str(), "\x1b[%d;%dH", &row, &column) != 2) {
            row = 1;
            column = 1;
        }
        return sent_request{pacing::kind::position, row, column, now};
    }
    return sent_request{pacing::kind::attributes, 0, 0, now};
}

struct simulation {
    const link_case& c;
    run_result r{};
    pacing::state s{};
    std::vector<sent_request> requests;
    std::map<int, double> first_answer_at;  // request -> when its first answer reached the keyboard

    // Program to terminal: the pty, then (ssh) a queue behind the rate, then the wire's delay.
    std::deque<item> pty;
    std::size_t pty_bytes{0};
    std::deque<item> queue;  // behind the rate: the pty itself, or sshd's and TCP's buffers
    double allowance{0};
    std::multimap<double, item> wire;  // arrival at the terminal -> what arrives

    // The terminal.
    std::size_t cells_drawn{0};
    std::size_t closing_drawn{0};
    int answers_given{0};
    double last_answer_out{0};  // when the latest answer left the terminal (a stall holds those behind it)
    double last_cells_at{-1};

    // Terminal to program: what the terminal sends, by when it sends it (in order, one stream, as a tty's bytes
    // are), then by when it reaches the keyboard; a part cut off waits, and so does everything behind it.
    struct sending {
        std::string bytes;
        bool cut{false};  // may be cut in two on the way
        int request{-1};  // the request it answers
    };
    std::multimap<double, sending> outgoing;
    double last_arrival{0};
    std::multimap<double, std::string> upstream;
    std::string keyboard;  // arrived, not read

    double t{0};
    double key_arrives{0};
    bool ended{false};
    bool closing_written{false};
    bool exited{false};
    double last_refresh{-1};
    bool due_again{false};  // a refresh was held for want of an answer: it stays due

    explicit simulation(const link_case& lc) : c{lc} { key_arrives = c.key_at + c.one_way; }

    // The link's rate now: -1 unlimited, 0 stalled.
    [[nodiscard]] double rate_now() const {
        double rate = c.rate > 0 ? c.rate : -1;
        if (c.rate_after >= 0 && t >= c.change_at) { rate = c.rate_after; }
        if (c.rate_later >= 0 && t >= c.change_back_at) { rate = c.rate_later > 0 ? c.rate_later : -1; }
        return rate;
    }

    void answer(int index, double now) {
        const sent_request& q = requests[static_cast<std::size_t>(index)];
        const terminal_kind kind = c.terminal;
        if (kind == terminal_kind::never) { return; }
        if (kind == terminal_kind::first_only && index != 0) { return; }
        if (kind == terminal_kind::reports_only && q.what == pacing::kind::attributes) { return; }
        std::string bytes;
        const bool report = q.what != pacing::kind::attributes;
        if (kind == terminal_kind::other_form) {
            bytes = report ? "\x1b[?62;22c" : "\x1b[25;1R";
        } else if (report) {
            bytes = "\x1b[" + std::to_string(q.row) + ";" + std::to_string(q.column) + "R";
        } else {
            bytes = kind == terminal_kind::da2_form ? "\x1b[>0;10;1c" : "\x1b[?62;22c";
        }
        if (kind == terminal_kind::eight_bit) { bytes.replace(0, 2, "\x9b"); }
        double out = now;
        if (kind == terminal_kind::late) { out += c.late_s; }
        if (kind == terminal_kind::stall && answers_given == c.stall_at) { out += c.late_s; }
        out = std::max(out, last_answer_out);  // answers leave in order
        last_answer_out = out;
        ++answers_given;
        ++r.answers;
        outgoing.emplace(out, sending{bytes, true, index});
        if (kind == terminal_kind::twice) { outgoing.emplace(out + twice_gap, sending{bytes, true, -1}); }
    }

    // The terminal draws what reaches it, and answers the requests among it.
    void terminal_takes(double until) {
        while (!wire.empty() && wire.begin()->first <= until) {
            const double at = wire.begin()->first;
            const item it = wire.begin()->second;
            wire.erase(wire.begin());
            if (it.request >= 0) {
                answer(it.request, at);
            } else if (it.closing) {
                closing_drawn += it.bytes;
                if (closing_drawn >= closing_bytes && r.banner_drawn < 0) { r.banner_drawn = at; }
            } else {
                if (last_cells_at >= 0 && at < c.key_at) {
                    r.longest_gap_before_key = std::max(r.longest_gap_before_key, at - last_cells_at);
                }
                if (at < c.key_at) { last_cells_at = at; }
                cells_drawn += it.bytes;
                if (cells_drawn >= full_screen_bytes && r.first_full_screen < 0) { r.first_full_screen = at; }
            }
        }
    }

    // One step of the link: sshd empties the pty, the rate lets bytes onto the wire.
    void link_step() {
        if (c.ssh) {
            while (!pty.empty()) {
                queue.push_back(pty.front());
                pty.pop_front();
            }
            pty_bytes = 0;
        }
        std::deque<item>& from = c.ssh ? queue : pty;
        const double rate = rate_now();
        if (rate < 0) {
            allowance = 1e18;
        } else {
            allowance = std::min(allowance + rate * step, rate * 0.001 + 1);  // as the harnesses' readers
        }
        while (!from.empty()) {
            item& front = from.front();
            const auto n = static_cast<std::size_t>(std::min(allowance, static_cast<double>(front.bytes)));
            if (n == 0) { break; }
            allowance -= static_cast<double>(n);
            front.bytes -= n;
            if (!c.ssh) { pty_bytes -= n; }
            if (front.request < 0) {
                item part = front;
                part.bytes = n;
                wire.emplace(t + c.one_way, part);
            } else if (front.bytes == 0) {
                wire.emplace(t + c.one_way, front);  // a request reaches the terminal with its last byte
            }
            if (front.bytes == 0) { from.pop_front(); }
        }
        if (rate < 0) { allowance = 0; }
    }

    void send_up(double until) {
        while (!outgoing.empty() && outgoing.begin()->first <= until) {
            const double sent = outgoing.begin()->first;
            const sending what = outgoing.begin()->second;
            outgoing.erase(outgoing.begin());
            double at = std::max(sent + c.one_way, last_arrival);
            // The first answer goes alone in its packet: nothing can cut it. Later ones may share one with other
            // bytes and be cut at its end.
            if (what.cut && what.request != 0 && c.split_at > 0 && c.split_at < what.bytes.size()) {
                upstream.emplace(at, what.bytes.substr(0, c.split_at));
                at += c.split_gap;
                upstream.emplace(at, what.bytes.substr(c.split_at));
            } else {
                upstream.emplace(at, what.bytes);
            }
            last_arrival = at;
            if (what.request >= 0) { first_answer_at.emplace(what.request, at); }
        }
    }

    void arrive(double until) {
        while (!upstream.empty() && upstream.begin()->first <= until) {
            keyboard += upstream.begin()->second;
            upstream.erase(upstream.begin());
        }
    }

    void write_item(const item& it) {
        pty.push_back(it);
        pty_bytes += it.bytes;
    }

    int write_request(const std::string& bytes) {
        requests.push_back(parse_request(bytes, t));
        ++r.requests;
        write_item(item{bytes.size(), false, static_cast<int>(requests.size()) - 1});
        return static_cast<int>(requests.size()) - 1;
    }

    // The glue's frame refresh, on our own non-blocking description of the pty.
    void refresh() {
        const double interval = s.pace == pacing::mode::paced ? paced_refresh_interval : refresh_interval;
        if (last_refresh >= 0 && t - last_refresh < interval && !due_again && !pacing::probe_wanted(s)) { return; }
        if (pacing::unprobed(s)) { pacing::begin(s, true); }
        const pacing::refresh_plan plan = pacing::plan_refresh(s, t);
        if (!plan.go) {
            due_again = true;
            return;
        }
        due_again = plan.due_again;
        if (!plan.due_again) { last_refresh = t; }
        const std::size_t cells = std::min(plan.budget, full_screen_bytes);
        const bool after = pacing::after_goes(plan, cells);
        const std::size_t room = pty_room > pty_bytes ? pty_room - pty_bytes : 0;
        std::size_t sent = 0;
        if (!plan.before.empty() && room >= plan.before.size()) {
            (void)write_request(plan.before);
            sent += plan.before.size();
        }
        if (sent == plan.before.size()) {
            const std::size_t fit = std::min(cells, room - sent);
            if (fit > 0) { write_item(item{fit, false, -1}); }
            sent += fit;
            if (fit == cells && after && room - sent >= plan.after.size()) {
                (void)write_request(plan.after);
                sent += plan.after.size();
            }
        }
        pacing::refresh_sent(s, plan, t, sent, cells, sent);
    }

    void take(const std::string& bytes, bool handler) {
        if (handler) {
            (void)pacing::take_answers(s, bytes.data(), bytes.size(), t);
            return;
        }
        const pacing::input_split split = pacing::take_input(s, bytes, t);
        if (!split.keys.empty() && !ended) { end_run(); }
    }

    void end_run() {
        ended = true;
        r.key_seen = t;
        r.ended_by_itself = t < key_arrives;  // no key has reached the keyboard yet: answers ended it
    }

    // The key poll: what the glue does when the keyboard has input, or holds the start of an answer.
    void poll_keyboard() {
        if (keyboard.empty() && s.held_length == 0) { return; }
        switch (pacing::on_input(s, keyboard.size(), t)) {
        case input_action::none:
        case input_action::wait:
            return;
        case input_action::key:
            end_run();
            return;
        case input_action::read: {
            const std::string bytes = keyboard;
            keyboard.clear();
            take(bytes, false);
            return;
        }
        }
    }

    // The bounded wait at the end, in the glue or in a signal handler.
    bool settle_step(double deadline, bool handler) {
        if (!pacing::unsettled(s, t) || t >= deadline) {
            pacing::settled(s);
            return true;
        }
        if (pacing::on_input_ending(s, keyboard.size(), t) == input_action::read) {
            const std::string bytes = keyboard;
            keyboard.clear();
            take(bytes, handler);
        }
        return false;
    }

    void advance() {
        t += step;
        link_step();
        terminal_takes(t);
        send_up(t);
        arrive(t);
    }

    void run(double limit, double after) {
        pacing::reset(s, columns, rows);
        outgoing.emplace(c.key_at, sending{c.key, false});
        bool signalled = false;
        double deadline = 0;
        while (!exited && t < limit) {
            if (!ended && c.signal_at >= 0 && t >= c.signal_at) {
                signalled = true;
                ended = true;
                deadline = pacing::settle_deadline(s, t);
            }
            if (!ended) {
                refresh();
                poll_keyboard();
            } else if (!signalled && !closing_written) {
                write_item(item{closing_bytes, true, -1});
                closing_written = true;
            } else if (!signalled && r.closing_sent < 0) {
                if (pty_bytes <= pty_room) {  // the whole refresh has gone into the pty, and tcdrain returns
                    r.closing_sent = t;
                    deadline = pacing::settle_deadline(s, t);
                }
            } else if (settle_step(deadline, signalled)) {
                exited = true;
                r.exited = t;
                break;
            }
            advance();
        }
        if (last_cells_at >= 0 && c.signal_at < 0) {
            r.longest_gap_before_key = std::max(r.longest_gap_before_key, c.key_at - last_cells_at);
        }
        for (const auto& [index, at] : first_answer_at) {
            r.longest_trip = std::max(r.longest_trip, at - requests[static_cast<std::size_t>(index)].sent);
        }
        // After the program: the terminal goes on, and what reaches the keyboard is the shell's.
        r.shell_got = keyboard;
        keyboard.clear();
        const double end = t + after;
        while (t < end) {
            advance();
            r.shell_got += keyboard;
            keyboard.clear();
        }
    }
};
}  // namespace

run_result play(const link_case& c, double limit, double after) {
    simulation sim{c};
    sim.run(limit, after);
    return sim.r;
}

}  // namespace link_sim
