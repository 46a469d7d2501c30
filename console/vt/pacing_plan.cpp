// Pacing the frames by the terminal's answers: what each refresh may send, within what the answers have shown of the
// link (pacing_learn.cpp). Pure decisions over the pacing state.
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

namespace nt_console::pacing {

using namespace detail;

namespace {
// While the bare request before a probe is out: at the start only for `start_gap_s` (the first frames are not held
// up by a link far away), afresh until it has come back, so that nothing is queued ahead of the probe's burst. Nor
// are the answers to the caller's own requests that went with it: they come just behind its answer, and a probe's
// answer behind them (a terminal that answers twice sends each a moment apart) would read as a slow link.
bool bare_request_held(const state& s, double now) {
    for (std::size_t i = 0; i < s.outstanding; ++i) {
        const request& r = s.out[i];
        if (r.what == kind::position && r.burst == 0 && r.copies == 0) {
            return s.answered || now - r.sent < start_gap_s;
        }
        if (r.what == kind::measure && r.copies == 0 && s.answered &&
            now - r.sent < 2 * s.shortest_trip + measure_hold_s) {
            return true;
        }
    }
    return false;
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
    // A terminal that answered once and no more: as silent. One that answered more and has fallen silent before
    // any probe showed a rate is bounded all the same, below.
    if (!s.answered || (s.rate <= 0 && !(s.silent && answered_more(s)))) { return; }
    double most = window(s);
    if (s.silent) {
        // A terminal that answered and has stopped: its link has slowed and holds a queue, or it no longer answers
        // at all. The window stays for as long as the end would wait for an answer, so a slowed link drains; then
        // the frames go on without it, slowly. With no rate shown (its answers came in order, held up behind those
        // before them or behind a link of unknown speed), the link counts as drawing at the slowest rate thought of
        // since the latest answer: 12.8 kB/s would fill a slower one with more than the end waits for.
        if (now - s.silent_since >= settle_most_s) { return; }
        if (s.rate <= 0) { most += least_rate * std::max(now - s.drawn_at, 0.0); }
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
// What may be queued ahead of a request going now: the queue the rate tells. With no rate shown yet, while probing
// or from a terminal that has answered more than its first request, everything sent past the latest answer: nothing
// tells how much of it the link has drawn, and an ending signal waits for the answer behind it.
double ahead_of_request(const state& s, double now) {
    const bool unknown = s.answered && s.rate <= 0 && (s.pace == mode::probing || answered_more(s));
    return unknown ? s.sent_total - s.drawn_total : queue_estimate(s, now);
}

// While the link is unknown: one probe at a time, a burst and a request behind it.
void plan_probing(const state& s, refresh_plan& plan, double now) {
    if (s.probe_out || bare_request_held(s, now)) {
        plan.go = false;
        return;
    }
    plan.budget = s.probes_seen == 0 ? first_burst : s.next_burst;
    plan.after = position_request(s, plan.after_x, plan.after_y);
    plan.after_measures = true;
}

// A paced link: what its room has grown to since the last refresh, and now and then a probe.
void plan_paced(state& s, refresh_plan& plan, double now, double since) {
    // The link's room grows at the rate the probes show, a little under it, up to one slice of the link.
    s.tokens = std::min(s.tokens + paced_share * s.rate * since,
                        std::max(s.rate * paced_slice_s, static_cast<double>(least_piece)));
    double budget = s.tokens;
    // A probe once what the link holds has drained, as far as the rate tells: a queue ahead of its burst would make
    // the link read slower than it is.
    if (!s.silent && !s.probe_out && now >= s.next_probe &&
        (queue_estimate(s, now) <= s.rate * paced_slice_s || s.probe_ready ||
         (s.rate_from_room && now - s.room_cut_at >= room_probe_after_s))) {
        // A probe: one slice of the link at once, and never less than a first probe's bytes when the rate is a full
        // pty's, which a stall that has passed makes read low.
        const double least = s.rate_from_room ? static_cast<double>(first_burst) : static_cast<double>(least_piece);
        budget = std::max({budget, s.rate * paced_slice_s, least});
        plan.after = position_request(s, plan.after_x, plan.after_y);
        plan.after_measures = true;
    }
    if (budget < static_cast<double>(least_piece)) {
        plan.go = false;
        return;
    }
    plan.budget = static_cast<std::size_t>(budget);
}

// A free link: what the terminal took of the last refresh, within what the link has shown it takes, and a check of
// the link now and then.
void plan_free(state& s, refresh_plan& plan, double now) {
    plan.budget = std::min(s.take_budget, free_budget_cap);
    if (!s.answered && s.first_sent >= 0) {
        // No answer yet: a terminal that does not answer, or one far away. Refreshes grow from the first probe's
        // size, doubling each half second, so a far link does not fill with seconds of frames before its answer
        // shows how fast it is, and a terminal that never answers soon draws at its own pace. The ramp bounds all
        // that went since the start, so that a link stalled at the start, or one whose first answer takes seconds,
        // holds no more than the ramp when it answers.
        const double room = std::max(ramp_bytes(now - s.first_sent) - s.sent_total, static_cast<double>(least_budget));
        plan.budget = std::min(plan.budget, static_cast<std::size_t>(room));
    } else if (s.silent) {
        // A terminal that answered has stopped: most likely its link has slowed and holds a queue. Frames go on,
        // slowly, so the queue drains and the late answer shows the link again.
        plan.budget = std::min(plan.budget, silent_budget);
    }
    if (s.rate > 0) {
        // No more than the probes showed the link takes in an interval: ssh takes everything from the pty at once,
        // so a link slower than the frames would queue in sshd what no budget here could see.
        const double share = free_share * s.rate * refresh_interval_s;
        plan.budget = std::min(plan.budget, std::max(least_budget, static_cast<std::size_t>(share)));
    }
    if (s.answered && !s.silent && !s.probe_out && now >= s.next_probe) {
        plan.after = position_request(s, plan.after_x, plan.after_y);  // has the link slowed?
        plan.after_measures = true;
    }
    // Asked again whether it answers, but not while the link holds seconds of what went before, as the rate tells: a
    // link that slowed answers the request still out once it has drained, and one asked behind that queue would
    // answer after a key's closing had gone, to the shell.
    if (s.answered && s.silent && now - latest_request(s) >= std::max(silent_check_s, 2 * s.longest_trip) &&
        queue_estimate(s, now) <= known_rate(s) * bare_queue_most_s) {
        plan.after = position_request(s, plan.after_x, plan.after_y);  // answers again?
        plan.after_bare = true;
        s.next_probe = now + std::max(silent_check_s, 2 * s.longest_trip);
    }
}
}  // namespace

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
        plan_probing(s, plan, now);
        break;
    case mode::paced:
        plan_paced(s, plan, now, since);
        break;
    case mode::free:
        plan_free(s, plan, now);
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

void refresh_sent(state& s, const refresh_plan& plan, std::size_t own_lead, double now, std::size_t sent,
                  std::size_t cells, std::size_t taken_at_once) {
    const bool after = after_goes(plan, cells);
    const std::size_t lead = plan.before.size() + own_lead;  // what goes before the cells
    const std::size_t total = lead + cells + (after ? plan.after.size() : 0);
    if (!plan.before.empty()) {
        s.first_due = false;
        if (sent >= lead) {
            const double queued = ahead_of_request(s, now);
            s.sent_total += static_cast<double>(plan.before.size());
            push(s,
                 request{.row = static_cast<std::int16_t>(plan.before_y + 1),
                         .column = static_cast<std::int16_t>(plan.before_x + 1),
                         .sent = now,
                         .total = s.sent_total,
                         .queued = queued},
                 now);
            s.sent_total += static_cast<double>(own_lead);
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
        // With no rate shown yet, nothing tells what of the bytes since the latest answer the link has drawn (the
        // frames of a far link's first moments): all of them may be ahead of the probe.
        const double queued = std::max(ahead_of_request(s, now) - static_cast<double>(cells_sent), 0.0);
        s.sent_total += static_cast<double>(plan.after.size());
        push(s,
             request{.row = static_cast<std::int16_t>(plan.after_y + 1),
                     .column = static_cast<std::int16_t>(plan.after_x + 1),
                     .sent = now,
                     .burst = cells,
                     .measures = plan.after_measures,
                     .total = s.sent_total,
                     .queued = queued},
             now);
        ++s.next_tag;
        s.probe_out = true;
    }
    // Next time about what the terminal took this time: twice as much while it takes all there is.
    s.take_budget = taken_at_once < total ? std::max(taken_at_once, least_budget) : std::max(s.take_budget, 2 * total);
    notice_no_room(s, now, taken_at_once < total, taken_at_once);
}

}  // namespace nt_console::pacing
