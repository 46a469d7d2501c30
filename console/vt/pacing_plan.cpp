// Pacing the frames by the terminal's answers: what each refresh may send, and what the answers show of the link.
// Pure decisions over the pacing state.
//
// The first request goes alone and shows the round trip. The first refresh follows it with a second request; the
// time to that one's answer less the round trip is what the refresh's bytes took on the link. A link that takes
// `ample_rate` or more runs free: refreshes as the terminal takes them, no faster than the probe showed. A slower one
// is paced: refreshes at the rate the probes show, and a probe (a burst, then a request) now and then. On both, the
// bytes sent past the latest answered request stay within about a round trip of the link and two refreshes: an
// answer proves that everything before its request was drawn, so a link that slows or buffers much holds no more.
// A terminal that does not answer within about a second of when it should has stopped answering: its requests are
// still awaited, taken whenever they come.
#include "pacing.hpp"
#include "pacing_detail.hpp"

#include <algorithm>
#include <cmath>

namespace nt_console::pacing {

using namespace detail;

namespace {
// While the bare request before a probe is out: at the start only for `start_gap_s` (the first frames are not held
// up by a link far away), afresh until it has come back, so that nothing is queued ahead of the probe's burst.
bool bare_request_held(const state& s, double now) {
    for (std::size_t i = 0; i < s.outstanding; ++i) {
        const request& r = s.out[i];
        if (r.what == kind::position && r.burst == 0 && r.copies == 0) {
            return s.answered || now - r.sent < start_gap_s;
        }
    }
    return false;
}

// The bytes queued on the link now, as far as the answers tell: what went after the latest answered request, less
// what the link can have drawn since at the rate the probes show.
double queue_estimate(const state& s, double now) {
    if (s.rate <= 0) { return 0; }
    const double drained = s.rate * std::max(now - s.drawn_at + 0.5 * s.shortest_trip, 0.0);
    return std::max(s.sent_total - s.drawn_total - drained, 0.0);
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

// What the next refreshes leave to drain first: the queue the answers show, at most about a round trip of the link;
// beyond that the window waits for the answers, which show what is drawn whatever the rate was measured at.
double drain_first(const state& s, double now) {
    return std::min(queue_estimate(s, now), s.rate * (s.shortest_trip + paced_slice_s));
}

// A request that should have been answered by now (sent + round trip + its bytes) is late: once it is later still
// by `overdue_grace_s` or a round trip, the terminal has stopped answering. Before any answer, the first request
// may take `mute_after_s`.
void notice_silence(state& s, double now) {
    if (s.silent) { return; }
    for (std::size_t i = 0; i < s.outstanding; ++i) {
        const request& r = s.out[i];
        if (r.copies != 0 || r.what == kind::measure) { continue; }
        double overdue = r.sent + mute_after_s;
        if (s.answered) {
            // Its bytes at the rate the probes show, or, before they have, at the slowest link thought of.
            const double bytes = r.queued + static_cast<double>(r.burst);
            // A queue of more than the end would wait for is a queue to stop adding to: silent, slowly.
            const double expected =
                s.shortest_trip + std::min(bytes / (s.rate > 0 ? s.rate : least_rate), never_answered_s);
            overdue = r.sent + expected + std::max(overdue_grace_s, s.shortest_trip);
        }
        if (now >= overdue) {
            s.silent = true;  // the mode changes; the request stays awaited
            s.silent_since = now;
            if (s.pace == mode::probing || s.pace == mode::paced) { s.pace = mode::free; }
        }
        return;  // the oldest tells
    }
}

// Whether a request of ours is out and its answer still expected soon: one much later than the link explains was
// lost, or is held up, and another may go; its answer shows as much.
bool request_awaited(const state& s, double now) {
    for (std::size_t i = 0; i < s.outstanding; ++i) {
        const request& r = s.out[i];
        if (r.what != kind::position || r.copies != 0) { continue; }
        const double bytes = (r.queued + static_cast<double>(r.burst)) / (s.rate > 0 ? s.rate : least_rate);
        if (now < r.sent + std::max(silent_check_s, 2 * s.longest_trip) + bytes) { return true; }
    }
    return false;
}

// When the latest request of ours still out went; far in the past when none is.
double latest_request(const state& s) {
    double latest = -1e9;
    for (std::size_t i = 0; i < s.outstanding; ++i) {
        if (s.out[i].what == kind::position && s.out[i].copies == 0) { latest = std::max(latest, s.out[i].sent); }
    }
    return latest;
}

// What one refresh sends on this link, about.
// The link's rate as the probes showed it, or the slowest thought of while they have not.
double known_rate(const state& s) { return s.rate > 0 ? s.rate : least_rate; }

double refresh_bytes(const state& s) {
    if (s.pace == mode::paced) { return paced_share * known_rate(s) * paced_interval_s; }
    return std::min(static_cast<double>(free_budget_cap), free_share * known_rate(s) * refresh_interval_s);
}

// The most bytes that may be past the latest one the terminal has shown it drew.
double window(const state& s) {
    return known_rate(s) * std::max(s.shortest_trip, window_trip_least_s) + 2 * refresh_bytes(s) +
           static_cast<double>(least_budget);
}

// Keeps the refresh within the window once the link is known, and asks the terminal for an answer in time: when
// what is in flight reaches half the window, and at once when the window is full.
void within_window(state& s, refresh_plan& plan, std::int16_t& x, std::int16_t& y, double now) {
    if (!s.answered || s.rate <= 0) { return; }  // a terminal that answered once and no more: as silent
    double most = window(s);
    if (s.silent) {
        // A terminal that answered and has stopped: its link has slowed and holds a queue, or it no longer answers
        // at all. The window stays for as long as the end would wait for an answer, so a slowed link drains; then
        // the frames go on without it, slowly.
        if (now - s.silent_since >= settle_most_s) { return; }
        plan.budget =
            std::min(plan.budget, static_cast<std::size_t>(std::max(most - (s.sent_total - s.drawn_total), 0.0)));
        if (plan.budget < least_piece && plan.after.empty()) { plan.go = false; }
        return;
    }
    const double room = most - (s.sent_total - s.drawn_total);
    const bool awaited = request_awaited(s, now);
    const bool asking = awaited || !plan.after.empty();
    if (room < static_cast<double>(least_piece)) {
        plan.budget = 0;
        if (awaited) {
            plan.go = false;  // its answer frees the window
            plan.after.clear();
            plan.after_measures = false;
            return;
        }
        // A bare request, or the check already planned, with no cells: its answer frees the window. Not while the
        // link still holds seconds of what went before, as the rate tells: its answer would come after a key's
        // closing has gone, and reach the shell; but after a quiet while, since the rate may read low.
        const double quiet = now - std::max(s.last_answer, latest_request(s));
        if (queue_estimate(s, now) > known_rate(s) * bare_queue_most_s && quiet < 1.0 + 2 * s.longest_trip) {
            plan.go = false;
            plan.after.clear();
            plan.after_measures = false;
            return;
        }
        if (plan.after.empty()) { plan.after = position_request(s, x, y); }
        plan.after_bare = true;
        plan.after_measures = false;  // with nothing before it, it shows the round trip only
        return;
    }
    plan.budget = std::min(plan.budget, static_cast<std::size_t>(room));
    if (!asking && s.sent_total - s.drawn_total + static_cast<double>(plan.budget) > most / 2) {
        plan.after = position_request(s, x, y);
    }
}
}  // namespace

namespace detail {

// What an answer to a probe shows: the round trip, and the rate at which its burst crossed the link.
void learn(state& s, const request& r, double now) {
    const double trip = std::max(now - r.sent, 0.0);
    const double round_trip = s.answered ? s.shortest_trip : trip;
    // An answer after the terminal counted as stopped was held up somewhere: it shows neither round trip nor rate,
    // only that the terminal answers again. The first answer ever, however late, is the round trip.
    const bool stalled = s.silent && s.answered;
    // Answers to requests sent before a stall ended were held up with it: they show what was drawn, no more.
    const bool stale = r.sent < s.stale_before;
    if (stale && !stalled) {
        if (r.total >= s.drawn_total) {
            s.drawn_total = r.total;
            s.drawn_at = now;
        }
        s.last_answer = now;
        if (r.what == kind::position && r.burst > 0) { s.probe_out = false; }
        return;
    }
    if (!stalled) { s.shortest_trip = s.answered ? std::min(s.shortest_trip, trip) : trip; }
    if (!s.answered && s.pace == mode::free && s.probe_out && s.rate <= 0) {
        s.pace = mode::probing;  // the first answer came after the run went free: its probe is still out
    }
    s.longest_trip = std::max(s.longest_trip, trip);  // the wait at the end covers a stall like this one
    s.answered = true;
    s.silent = false;
    s.last_answer = now;
    const double drawn_before = s.drawn_total;
    const double drawn_then = s.drawn_at;
    if (r.total >= s.drawn_total) {
        s.drawn_total = r.total;
        s.drawn_at = now;
    }
    if (stalled) {
        // Whether the link or only the answer was held, frames went on meanwhile: probe afresh, as at the start. A
        // bare request first, which comes back once whatever queued has drained, then a burst behind it.
        s.probe_out = false;
        s.pace = mode::probing;
        s.probes_seen = 0;
        s.first_due = true;
        s.stale_before = now;
        // What the link drew since the answer before, over the time since: the rate it has at most now, by which
        // the bare request's answer is awaited.
        if (drawn_then > 0 && now > drawn_then && r.total > drawn_before) {
            s.rate = std::min(s.rate, std::max((r.total - drawn_before) / (now - drawn_then), least_rate / 2));
        }
        return;
    }
    if (r.what != kind::position || (r.burst == 0 && s.pace == mode::probing)) {
        return;  // the round trip only
    }
    s.probe_out = false;
    if (!r.measures) {
        // An answer that only shows how far the terminal has drawn: later than the round trip and its own bytes
        // explain, it shows a queue, and the rate at which the link drew since the answer before is its rate now.
        const double own = s.rate > 0 ? static_cast<double>(r.burst) / s.rate : 0;
        const double queued = trip - s.shortest_trip - own;
        if (s.rate > 0 && drawn_then > 0 && now > drawn_then &&
            queued > std::max(queue_target_least_s, 0.5 * s.shortest_trip)) {
            const double drawn_rate = (r.total - drawn_before) / (now - drawn_then);
            if (drawn_rate < s.rate) {
                s.rate = std::max(drawn_rate, least_rate / 2);
                s.pace = s.rate >= ample_rate ? mode::free : mode::paced;
                s.tokens = -drain_first(s, now);
                s.next_probe = now + probe_rest * trip;
            }
        }
        return;
    }
    // The round trip less: a fast link far away reads as fast. A tenth of a millisecond is as fine as the clock and
    // the scheduler are.
    const double net = std::max(trip - round_trip, 0.0001);
    const double measured = static_cast<double>(r.burst) / net;
    // A burst that took less than the clock and the link's batching can tell (answers that come several in one
    // segment look as if their bytes took no time) shows only that the link takes more: twice the rate known, at most.
    const bool too_quick = net < std::max(probe_grain_s, 0.05 * round_trip);
    s.rate = s.rate > 0 && too_quick && !s.rate_from_room ? std::min(measured, 2 * s.rate) : measured;
    s.rate_from_room = false;
    s.probe_ready = false;
    const bool was_probing = s.pace == mode::probing;
    if (s.pace == mode::probing && s.probes_seen++ == 0 && s.rate >= ample_rate) {
        // The first, small probe reads fast: it may have gone in one packet with the request before it, and read
        // faster than the link is. A second, sent once the first has come back and so on its own, tells how fast,
        // for the cap on free refreshes: both are done within two round trips. It is kept small, since a key that
        // comes while it is out is read with its answer.
        s.next_burst =
            std::clamp(static_cast<std::size_t>(s.rate * second_burst_s), second_burst_least, second_burst_most);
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

}  // namespace detail

bool unprobed(const state& s) { return s.pace == mode::unprobed; }

bool probe_wanted(const state& s) { return s.pace == mode::probing && !s.probe_out && s.probes_seen > 0; }

bool sets_pace(const state& s) { return s.pace == mode::paced || (s.pace == mode::free && s.answered && s.silent); }

double interval(const state& s, double free_s) { return sets_pace(s) ? paced_interval_s : free_s; }

void begin(state& s, bool may_probe) {
    const bool probe = may_probe && s.rows >= 2 && s.columns >= 1;  // a report on the first row reads as a key
    s.pace = probe ? mode::probing : mode::free;
    s.first_due = probe;
}

refresh_plan plan_refresh(state& s, double now) {
    refresh_plan plan;
    const double since = s.last_plan < 0 ? 0 : std::max(now - s.last_plan, 0.0);
    s.last_plan = now;
    notice_silence(s, now);
    if (s.first_due) {  // the first request alone: its answer shows the round trip, with nothing queued before it
        plan.before = position_request(s, plan.before_x, plan.before_y);
        plan.budget = 0;
        plan.due_again = true;  // the frames follow at once, or once the answer shows the link
        return plan;
    }
    switch (s.pace) {
    case mode::unprobed:
        break;
    case mode::probing:
        if (s.probe_out || bare_request_held(s, now)) {
            plan.go = false;  // one probe at a time while the link is unknown
        } else {
            plan.budget = s.probes_seen == 0 ? first_burst : s.next_burst;
            plan.after = position_request(s, plan.after_x, plan.after_y);
            plan.after_measures = true;
        }
        break;
    case mode::paced: {
        // The link's room grows at the rate the probes show, a little under it, up to one slice of the link.
        s.tokens = std::min(s.tokens + paced_share * s.rate * since,
                            std::max(s.rate * paced_slice_s, static_cast<double>(least_piece)));
        double budget = s.tokens;
        // A probe once what the link holds has drained, as far as the rate tells: a queue ahead of its burst would
        // make the link read slower than it is.
        if (!s.silent && !s.probe_out && now >= s.next_probe &&
            (queue_estimate(s, now) <= s.rate * paced_slice_s || s.probe_ready ||
             (s.rate_from_room && now - s.room_cut_at >= room_probe_after_s))) {
            // A probe: one slice of the link at once, and never less than a first probe's bytes when the rate is a
            // full pty's, which a stall that has passed makes read low.
            const double least = s.rate_from_room ? static_cast<double>(first_burst) : static_cast<double>(least_piece);
            budget = std::max({budget, s.rate * paced_slice_s, least});
            plan.after = position_request(s, plan.after_x, plan.after_y);
            plan.after_measures = true;
        }
        if (budget < static_cast<double>(least_piece)) {
            plan.go = false;
            break;
        }
        plan.budget = static_cast<std::size_t>(budget);
        break;
    }
    case mode::free:
        plan.budget = std::min(s.take_budget, free_budget_cap);
        if (!s.answered && s.first_sent >= 0) {
            // No answer yet: a terminal that does not answer, or one far away. Refreshes grow from the first
            // probe's size, doubling each half second, so a far link does not fill with seconds of frames before
            // its answer shows how fast it is, and a terminal that never answers soon draws at its own pace.
            // The ramp bounds all that went since the start, so that a link stalled at the start, or one whose first
            // answer takes seconds, holds no more than the ramp when it answers.
            const double doublings = std::max(now - s.first_sent - mute_after_s, 0.0) / ramp_doubling_s;
            const double ramp = static_cast<double>(ramp_start) * std::exp2(std::min(doublings, 24.0));
            const double room = std::max(ramp - s.sent_total, static_cast<double>(least_budget));
            plan.budget = std::min(plan.budget, static_cast<std::size_t>(room));
        } else if (s.silent) {
            // A terminal that answered has stopped: most likely its link has slowed and holds a queue. Frames go on,
            // slowly, so the queue drains and the late answer shows the link again.
            plan.budget = std::min(plan.budget, silent_budget);
        }
        if (s.rate > 0) {
            // No more than the probes showed the link takes in an interval: ssh takes everything from the pty at
            // once, so a link slower than the frames would queue in sshd what no budget here could see.
            const double share = free_share * s.rate * refresh_interval_s;
            plan.budget = std::min(plan.budget, std::max(least_budget, static_cast<std::size_t>(share)));
        }
        if (s.answered && !s.silent && !s.probe_out && now >= s.next_probe) {
            plan.after = position_request(s, plan.after_x, plan.after_y);  // has the link slowed?
            plan.after_measures = true;
        }
        if (s.answered && s.silent && now - latest_request(s) >= std::max(silent_check_s, 2 * s.longest_trip)) {
            plan.after = position_request(s, plan.after_x, plan.after_y);  // answers again?
            plan.after_bare = true;
            s.next_probe = now + std::max(silent_check_s, 2 * s.longest_trip);
        }
        break;
    }
    if (plan.go && (s.pace == mode::paced || s.pace == mode::free)) {
        within_window(s, plan, plan.after_x, plan.after_y, now);
    }
    return plan;
}

bool after_goes(const refresh_plan& plan, std::size_t cells) {
    return !plan.after.empty() && (cells > 0 || plan.after_bare);
}

void refresh_sent(state& s, const refresh_plan& plan, double now, std::size_t sent, std::size_t cells,
                  std::size_t taken_at_once) {
    const bool after = after_goes(plan, cells);
    const std::size_t lead = plan.before.size() + plan.before_extra;  // what goes before the cells
    const std::size_t total = lead + cells + (after ? plan.after.size() : 0);
    if (!plan.before.empty()) {
        s.first_due = false;
        if (sent >= lead) {
            const double queued = queue_estimate(s, now);
            s.sent_total += static_cast<double>(plan.before.size());
            push(s,
                 request{kind::position, static_cast<std::int16_t>(plan.before_y + 1),
                         static_cast<std::int16_t>(plan.before_x + 1), 0, now, 0, false, 0, 0, s.sent_total, queued},
                 now);
            s.sent_total += static_cast<double>(plan.before_extra);
            ++s.next_tag;
            if (s.first_sent < 0) { s.first_sent = now; }
        } else {
            s.pace = mode::unprobed;  // not even the request went: again next time
        }
    }
    const std::size_t cells_sent = std::min(cells, sent > lead ? sent - lead : 0);
    s.sent_total += static_cast<double>(cells_sent);
    if (s.pace == mode::paced) { s.tokens -= static_cast<double>(cells_sent); }
    if (after && sent == total) {
        const double queued = std::max(queue_estimate(s, now) - static_cast<double>(cells_sent), 0.0);
        s.sent_total += static_cast<double>(plan.after.size());
        push(s,
             request{kind::position, static_cast<std::int16_t>(plan.after_y + 1),
                     static_cast<std::int16_t>(plan.after_x + 1), 0, now, cells, plan.after_measures, 0, 0,
                     s.sent_total, queued},
             now);
        ++s.next_tag;
        s.probe_out = true;
    }
    // Next time about what the terminal took this time: twice as much while it takes all there is.
    s.take_budget = taken_at_once < total ? std::max(taken_at_once, least_budget) : std::max(s.take_budget, 2 * total);
    notice_no_room(s, now, taken_at_once < total, taken_at_once);
}

}  // namespace nt_console::pacing
