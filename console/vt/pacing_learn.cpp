// What the answers show of the link: the round trip, the rate at which a probe's burst crossed it, a queue when an
// answer comes later than the round trip explains, and a stall when one comes after the terminal was counted as
// stopped; and what a pty that has had no room for a while shows, before any answer can. Pure decisions over the
// pacing state.
#include "pacing.hpp"
#include "pacing_detail.hpp"

#include <algorithm>

namespace nt_console::pacing {

using namespace detail;

namespace {
// How far the terminal had drawn before an answer came: the bytes, and when the answer that showed them came.
struct drawn_mark {
    double total;
    double at;
};

// An answer to a request sent before a stall ended: held up with it, it shows what was drawn, no more.
void learn_drawn_only(state& s, const request& r, double now) {
    if (r.total >= s.drawn_total) {
        s.drawn_total = r.total;
        s.drawn_at = now;
    }
    s.last_answer = now;
    if (r.what == kind::position && r.burst > 0) { s.probe_out = false; }
}

// Any answer that is not stale: the terminal answers, and has drawn everything before its request.
void note_answer(state& s, const request& r, double trip, bool stalled, double now) {
    if (!stalled) { s.shortest_trip = s.answered ? std::min(s.shortest_trip, trip) : trip; }
    if (!s.answered && s.pace == mode::free && s.probe_out && s.rate <= 0) {
        s.pace = mode::probing;  // the first answer came after the run went free: its probe is still out
    }
    s.longest_trip = std::max(s.longest_trip, trip);  // the wait at the end covers a stall like this one
    s.answered = true;
    s.silent = false;
    s.last_answer = now;
    if (r.total >= s.drawn_total) {
        s.drawn_total = r.total;
        s.drawn_at = now;
    }
}

// An answer after the terminal counted as stopped: whether the link or only the answer was held, frames went on
// meanwhile, so the link is probed afresh, as at the start. A bare request first, which comes back once whatever
// queued has drained, then a burst behind it.
void probe_afresh(state& s, const request& r, drawn_mark before, double now) {
    s.probe_out = false;
    s.pace = mode::probing;
    s.probes_seen = 0;
    s.first_due = true;
    s.stale_before = now;
    // What the link drew since the answer before, over the time since: the rate it has at most now, by which the
    // bare request's answer is awaited. With no rate shown yet (a stall in the first probes, or a probe's answer
    // lost), it is the only one known: without it, nothing would bound what goes to a slow link that holds a queue.
    if (before.at > 0 && now > before.at && r.total > before.total) {
        const double drawn = std::max((r.total - before.total) / (now - before.at), least_rate / 2);
        s.rate = s.rate > 0 ? std::min(s.rate, drawn) : drawn;
    }
}

// An answer that only shows how far the terminal has drawn: later than the round trip and its own bytes explain, it
// shows a queue, and the rate at which the link drew since the answer before is its rate now.
void learn_queue(state& s, const request& r, double trip, drawn_mark before, double now) {
    const double own = s.rate > 0 ? static_cast<double>(r.burst) / s.rate : 0;
    const double queued = trip - s.shortest_trip - own;
    if (s.rate > 0 && before.at > 0 && now > before.at &&
        queued > std::max(queue_target_least_s, 0.5 * s.shortest_trip)) {
        const double drawn_rate = (r.total - before.total) / (now - before.at);
        if (drawn_rate < s.rate) {
            s.rate = std::max(drawn_rate, least_rate / 2);
            s.pace = s.rate >= ample_rate ? mode::free : mode::paced;
            s.tokens = -drain_first(s, now);
            s.next_probe = now + probe_rest * trip;
        }
    }
}

// A probe's answer: the rate at which its burst crossed the link, and the pace that follows from it. `previous`:
// when the answer before it came, or -1.
void learn_rate(state& s, const request& r, double trip, double round_trip, double previous, double now) {
    const double grain = std::max(probe_grain_s, 0.05 * round_trip);
    const double since = previous >= 0 ? now - previous : trip - round_trip;
    const bool first = s.rate <= 0 && s.pace == mode::probing && s.probes_seen == 0;
    // The first probe's answer came with the one before it, though its trip leaves time enough to tell a rate: both
    // were held up on the way (the rest of an answer cut in two, a stall), and it shows nothing of the link, neither
    // fast nor slow. A second probe, sent once it has come back, tells.
    if (first && since < grain && trip - round_trip >= grain) {
        s.probes_seen = 1;
        s.next_burst = second_burst_least;
        return;
    }
    // The round trip less: a fast link far away reads as fast. Nor more than since the answer before: everything
    // before the burst was drawn by then, so an answer held up with the one before it (a terminal that stalls, a
    // queue ahead of a bare request) does not read as a slow link. Not for the first probe, which went right behind
    // the first request with nothing queued ahead: the answer before it may have come later than its own was drawn
    // (behind the rest of an answer cut in two). But for a terminal that answers twice, whose doubles of the
    // measurement's answers come before the probe's own and hold it up. A tenth of a millisecond is as fine as the
    // clock and the scheduler are.
    double net = first && !s.doubles ? trip - round_trip : std::min(trip - round_trip, since);
    net = std::max(net, 0.0001);
    const double measured = static_cast<double>(r.burst) / net;
    // A burst that took less than the clock and the link's batching can tell (answers that come several in one
    // segment look as if their bytes took no time) shows only that the link takes more: twice the rate known, at most.
    const bool too_quick = net < grain;
    s.rate = s.rate > 0 && too_quick && !s.rate_from_room ? std::min(measured, 2 * s.rate) : measured;
    s.rate_from_room = false;
    s.probe_ready = false;
    const bool was_probing = s.pace == mode::probing;
    if (s.pace == mode::probing && s.probes_seen++ == 0 && s.rate >= ample_rate) {
        // The first, small probe reads fast: it may have gone in one packet with the request before it, and read
        // faster than the link is. A second, sent once the first has come back and so on its own, tells how fast,
        // for the cap on free refreshes and the window: both are done within two round trips. It takes at least
        // twice the grain at the first one's rate, so that a far link's jitter leaves its rate within a few percent.
        // It is kept small all the same, since a key that comes while it is out is read with its answer.
        const double lasts = std::max(second_burst_s, 2 * grain);
        s.next_burst = std::clamp(static_cast<std::size_t>(s.rate * lasts), second_burst_least, second_burst_most);
        return;
    }
    s.pace = s.rate >= ample_rate ? mode::free : mode::paced;
    if (s.pace == mode::paced) {
        s.free_check = free_check_s;  // once free again, checked soon
        // The first paced probe goes at once, with the next refresh: the first probe was small, and its rate only
        // roughly right. Later ones leave the link nine times their own time.
        s.next_probe = was_probing ? now : now + probe_rest * trip;
        // What went after the probe and the link has not drawn yet, as when frames ran free before the first
        // answers came: a queue the next refreshes leave to drain.
        s.tokens = -drain_first(s, now);
    } else {
        s.next_probe = now + std::max(s.free_check, free_check_rest * trip);
        s.free_check = std::min(2 * s.free_check, free_check_most_s);
    }
}
}  // namespace

namespace detail {

double queue_estimate(const state& s, double now) {
    if (s.rate <= 0) { return 0; }
    const double drained = s.rate * std::max(now - s.drawn_at + 0.5 * s.shortest_trip, 0.0);
    return std::max(s.sent_total - s.drawn_total - drained, 0.0);
}

double drain_first(const state& s, double now) {
    return std::min(queue_estimate(s, now), s.rate * (s.shortest_trip + paced_slice_s));
}

void learn(state& s, const request& r, double now) {
    const double trip = std::max(now - r.sent, 0.0);
    const double round_trip = s.answered ? s.shortest_trip : trip;
    // An answer after the terminal counted as stopped was held up somewhere: it shows neither round trip nor rate,
    // only that the terminal answers again. The first answer ever, however late, is the round trip.
    const bool stalled = s.silent && s.answered;
    if (r.sent < s.stale_before && !stalled) {
        learn_drawn_only(s, r, now);
        return;
    }
    const drawn_mark before{s.drawn_total, s.drawn_at};
    const double previous = s.answered ? s.last_answer : -1;
    note_answer(s, r, trip, stalled, now);
    if (stalled) {
        probe_afresh(s, r, before, now);
        return;
    }
    if (r.what != kind::position || (r.burst == 0 && s.pace == mode::probing)) {
        return;  // the round trip only
    }
    s.probe_out = false;
    if (r.measures) {
        learn_rate(s, r, trip, round_trip, previous, now);
    } else {
        learn_queue(s, r, trip, before, now);
    }
}

// A pty that has no room for a while drains at the rate it takes bytes at: a terminal near by that has slowed
// (a local one, whose pty holds some 20 kB), seen at once, before any answer shows it. The frames then go at that
// rate, and what the pty holds drains first.
void notice_no_room(state& s, double now, bool no_room, std::size_t taken) {
    if (!no_room || !s.answered || (s.pace != mode::free && s.pace != mode::paced)) {
        s.no_room_since = -1;
        // The pty took a whole refresh again: what it held has drained, and a probe shows the link's rate now.
        if (!no_room && s.rate_from_room) { s.probe_ready = true; }
        return;
    }
    if (s.no_room_since < 0) {
        s.no_room_since = now;
        s.no_room_taken = 0;
        return;
    }
    s.no_room_taken += static_cast<double>(taken);
    const double elapsed = now - s.no_room_since;
    if (elapsed < no_room_least_s) { return; }
    const double taking = s.no_room_taken / elapsed;
    s.no_room_since = -1;
    if (taking >= 0.5 * s.rate) { return; }
    s.rate = std::max(taking, least_rate / 2);
    s.rate_from_room = true;  // a bound from below: a stall that passes reads as slow
    s.probe_ready = false;
    s.room_cut_at = now;
    s.pace = s.rate >= ample_rate ? mode::free : mode::paced;
    s.tokens = -std::min(s.sent_total - s.drawn_total, pty_room_about);
    s.next_probe = now;  // and a probe confirms it
}

}  // namespace detail

}  // namespace nt_console::pacing
