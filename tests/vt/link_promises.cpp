// The promises, as checks over a simulated run.
#include "link_promises.hpp"

#include "link_simulation.hpp"
#include "pacing.hpp"
#include "pacing_detail.hpp"

#include <algorithm>
#include <cmath>

namespace link_promises {

namespace {
using link_sim::link_case;
using link_sim::run_result;
using link_sim::terminal_kind;

double round_trip(const link_case& c) { return 2 * c.one_way; }

// Terminals whose answers show the link: every request answered, in a form we asked for.
bool answers_every_request(const link_case& c) {
    return c.terminal != terminal_kind::never && c.terminal != terminal_kind::first_only &&
           c.terminal != terminal_kind::other_reply && c.terminal != terminal_kind::drops;
}

// How much later than the link explains the terminal's answers may come.
double lateness(const link_case& c) {
    return (c.terminal == terminal_kind::late || c.terminal == terminal_kind::stall ? c.late_s : 0) + c.split_gap;
}

// When the first probes are done, on a link that answers.
double probes_done(const link_case& c) { return 2 * round_trip(c) + 2 * lateness(c) + 0.5; }

// How long the link stands still between two moments.
double stalled_between(const link_case& c, double from, double to) {
    double stalled = 0;
    for (std::size_t i = 0; i < c.changes.size(); ++i) {
        if (c.changes[i].rate != 0) { continue; }
        const double start = std::max(c.changes[i].at, from);
        const double end = std::min(i + 1 < c.changes.size() ? c.changes[i + 1].at : to, to);
        stalled += std::max(end - start, 0.0);
    }
    return stalled;
}

// The slowest rate in force between two moments: -1 unlimited, 0 stalled.
double slowest(const link_case& c, double from, double to) {
    double rate = link_sim::rate_at(c, from);
    for (const link_sim::rate_change& k : c.changes) {
        if (k.at > from && k.at <= to && (rate < 0 || (k.rate >= 0 && k.rate < rate))) { rate = k.rate; }
    }
    return rate;
}

// The slowest rate the link moves at from `from` on, its stalls left out (-1: none slower than unlimited).
double slowest_moving(const link_case& c, double from) {
    double rate = link_sim::rate_at(c, from);
    for (const link_sim::rate_change& k : c.changes) {
        if (k.at > from && k.rate > 0 && (rate <= 0 || k.rate < rate)) { rate = k.rate; }
    }
    return rate > 0 ? rate : -1;
}

// When the link's latest change before the key has had time to show in the answers and the queue it left to
// drain: one round trip of the old rate at the new one, two round trips to see it, and a second.
double settled_after_change(const link_case& c) {
    double settled = 0;
    for (const link_sim::rate_change& k : c.changes) {
        if (k.at >= c.key_at) { break; }
        const double before = link_sim::rate_at(c, k.at - 1e-6);
        const double queue = before < 0 ? 64e3 : before * (round_trip(c) + 0.04) + 4096;
        const double drain = k.rate > 0 ? queue / k.rate : 0;
        settled = k.at + drain + 2 * round_trip(c) + 1.0;
    }
    return settled;
}

// Where the key must stay for the shell: where the saver asks the terminal rarely, on a fast link near by, and on
// a terminal that never answers.
bool key_must_stay(const link_case& c) {
    if (c.signal_at >= 0 || c.stop_at >= 0) { return false; }
    // A terminal that never answers keeps its first request out: a key of several bytes is read, a lone one stays.
    if (c.terminal == terminal_kind::never) { return c.key_at > 2.5 && c.key.size() == 1; }
    return c.rate <= 0 && c.one_way <= 0.001 && c.changes.empty() && answers_every_request(c) && lateness(c) == 0 &&
           c.key_at > probes_done(c);
}

// A terminal whose first answer comes later than the end waits for one that has never answered: a run that ends
// before it leaves its answers for the shell, as documented.
double first_answer_whole(const link_case& c) {
    return 2 * c.one_way + (c.terminal == terminal_kind::late ? c.late_s : 0) + (c.first_split ? c.split_gap : 0) +
           (c.rate > 0 ? 600 / c.rate : 0);
}

bool further_than_the_end_wait(const link_case& c, const run_result& r) {
    return !r.answered_before_exit && first_answer_whole(c) >= nt_console::pacing::never_answered_s - 0.1;
}

// When the start-up ramp has sent a pty's room, and whether it has before the terminal's first answer comes: until
// that answer the saver cannot tell the link from a near pty whose terminal does not answer, and the pty then holds
// its room.
double ramp_filled_at() {
    namespace d = nt_console::pacing::detail;
    const auto room = static_cast<double>(link_sim::detail::pty_room);
    return d::mute_after_s + d::ramp_doubling_s * std::log2(room / static_cast<double>(d::ramp_start));
}

bool filled_before_the_first_answer(const link_case& c) { return !c.ssh && first_answer_whole(c) > ramp_filled_at(); }

// What of that room the link has still to drain at `t`, in seconds of the slowest rate since: the closing waits
// behind it, and no answer could have kept it out.
double start_fill_left(const link_case& c, double t) {
    if (!filled_before_the_first_answer(c)) { return 0; }
    const double rate = slowest(c, ramp_filled_at(), t);
    if (rate <= 0) { return 0; }
    const auto room = static_cast<double>(link_sim::detail::pty_room);
    return std::max(room - rate * (t - ramp_filled_at()), 0.0) / rate;
}

// Whether the start-up ramp, before the first answer, put more into the link than it drains in the longest end
// wait: until a probe has shown the rate, nothing tells how much of that is ahead of a request.
bool ramp_outlasts_the_end_wait(const link_case& c) {
    if (c.rate <= 0) { return false; }
    const double ramp = nt_console::pacing::detail::ramp_bytes(first_answer_whole(c));
    const double buffer = !c.ssh ? 0 : c.buffer == 0 ? 1e18 : static_cast<double>(c.buffer);
    const double held = std::min(ramp, static_cast<double>(link_sim::detail::pty_room) + buffer);
    return held > c.rate * nt_console::pacing::settle_most_s;
}

// An ending signal acts within the round trip the terminal has shown: an answer held longer than any before it
// (a stalled one, or one behind a link that has just slowed) reaches the shell.
bool signal_outruns(const link_case& c) {
    if (c.signal_at < 0 || c.signal_at > c.key_at) { return false; }
    if (c.terminal == terminal_kind::stall) { return true; }
    return std::ranges::any_of(c.changes, [&](const link_sim::rate_change& k) {
        return k.at <= c.signal_at && k.at > c.signal_at - 2 * round_trip(c) - 2.0;
    });
}

// A stop waits for the answers out no longer than an ending signal does: one behind a link that slowed or stalled
// just before it comes after the stop has taken effect, to the shell, which reads the terminal meanwhile.
// A link that sped up holds nothing back: what it left for the shell is the saver's fault.
bool stop_outruns(const link_case& c) {
    if (c.stop_at < 0 || c.stop_at > c.key_at || (c.signal_at >= 0 && c.signal_at < c.stop_at)) { return false; }
    return std::ranges::any_of(c.changes, [&](const link_sim::rate_change& k) {
        const double before = link_sim::rate_at(c, k.at - 1e-6);
        const bool slowed = k.rate >= 0 && (before < 0 || k.rate < before);
        return slowed && k.at <= c.stop_at && k.at > c.stop_at - 2 * round_trip(c) - 2.0;
    });
}

// A terminal that holds its second answer, the run over before it came, cannot be told from one that answers only its
// first request, whose end waits no longer than its trips explain: the answers held reach the shell.
bool held_second_answer(const link_case& c, const run_result& r) {
    return c.terminal == terminal_kind::stall && c.stall_at <= 1 && r.answers_before_exit < 2;
}

void check_keys(const link_case& c, const run_result& r, std::string& out) {
    if (further_than_the_end_wait(c, r) || signal_outruns(c) || held_second_answer(c, r)) { return; }
    // Each byte of the key reaches either the saver or the shell, in order; nothing else does. What the shell read
    // while the saver was stopped is the stop's, when the link slowed or stalled just before it.
    const std::string typed = c.signal_at >= 0 && c.signal_at < c.key_at ? "" : c.key;
    const std::string shell = stop_outruns(c) ? r.shell_got.substr(r.shell_got_stopped) : r.shell_got;
    if (r.keys_taken + shell != typed) {
        out += "the saver took \"" + shown(r.keys_taken) + "\" as keys and the shell got \"" + shown(r.shell_got) +
               "\", for the key \"" + shown(typed) + "\"\n";
    }
    if (key_must_stay(c) && r.shell_got != c.key) { out += "the key was not left for the shell\n"; }
}

// A terminal that never answers our requests: nothing shows how fast its link is or how it draws.
bool mute(const link_case& c) {
    return c.terminal == terminal_kind::never || c.terminal == terminal_kind::other_reply ||
           c.terminal == terminal_kind::first_only;
}

// What a mute terminal's link may hold when the key comes: the pty's room and the link's buffer, at the slowest
// rate the link has after the key.
double mute_queue_time(const link_case& c) {
    const double rate = slowest(c, c.key_at, c.key_at + 60);
    const double buffer = c.ssh ? (c.buffer == 0 ? 4e6 : static_cast<double>(c.buffer)) : 0;
    return rate <= 0 ? 1e9 : (static_cast<double>(link_sim::detail::pty_room) + buffer) / rate;
}

void check_end(const link_case& c, const run_result& r, std::string& out) {
    if (r.exited < 0) {
        // A mute terminal behind a slow link drains what the link holds at the link's pace: nothing tells the saver.
        if (!mute(c) || mute_queue_time(c) < 8) { out += "the program never ended\n"; }
        return;
    }
    if (c.signal_at >= 0 && c.signal_at < c.key_at) {
        // An ending signal acts within the round trip the terminal has shown, a terminal that never answered
        // within the end wait after the first request. One that comes while the saver stops or is stopped waits
        // for the continue, as the kernel holds it.
        const bool held = c.stop_at >= 0 && c.stop_at <= c.signal_at && c.signal_at < r.resumed_at;
        const double from = held ? r.resumed_at : c.signal_at;
        const double bound = std::max(r.longest_trip + lateness(c) + 0.1, 2.05 - from);
        if (r.exited - from > bound) { out += "the signal took " + std::to_string(r.exited - from) + " s\n"; }
        return;
    }
    // A first answer whose rest comes after the end wait reads as a key there: the run ends.
    const bool beyond = first_answer_whole(c) >= nt_console::pacing::never_answered_s - 0.1 &&
                        r.key_seen >= nt_console::pacing::never_answered_s - 0.05;
    if (r.ended_by_itself && !beyond) { out += "the run ended by itself at " + std::to_string(r.key_seen) + " s\n"; }
    if (r.key_seen < 0) { out += "the key never ended the run\n"; }
    // A terminal that draws glyphs wide, reads bytes or wraps at once and never answers cannot be measured; nor can
    // one whose first answer comes whole only after the end wait, which counts as one that does not answer.
    const bool odd = c.wide || c.bytes || c.wraps_at_once;
    if (!r.screen_wrong.empty() && !(odd && (mute(c) || beyond))) {
        out += "the final screen is wrong at " + r.screen_wrong + "\n";
    }
    // A lost answer looks like a slow one: the end waits for it as long as it waits at most.
    const double wait = r.exited - r.closing_sent;
    // So does one behind a link that has slowed around the key.
    const bool slowed = slowest(c, c.key_at - 2 * round_trip(c) - 2.0, c.key_at + 5) !=
                        link_sim::rate_at(c, c.key_at - 2 * round_trip(c) - 2.0);
    // The end waits settle_most_s at most, and ends at the first look after it.
    const double longest = nt_console::pacing::settle_most_s + 0.05;
    // A terminal that answers every request answers one still unanswered when the watch ended later than that: the
    // link's trip is longer still, and so an end that waited its most for that answer waited no longer than needed.
    // So does one behind what the start-up ramp put into a slow link before its rate was shown.
    const double trip = answers_every_request(c) ? std::max(r.longest_trip, r.unanswered_for) : r.longest_trip;
    const double most = c.terminal == terminal_kind::drops || slowed || ramp_outlasts_the_end_wait(c)
                            ? longest
                            : std::min(longest, 2 * trip + lateness(c) + 0.6);
    // A terminal whose every reply is of another kind has never answered a request of ours, whatever its replies
    // show of the link: the end waits for it as for a mute one, until the end wait after the first request.
    const bool never_answers = c.terminal == terminal_kind::never || c.terminal == terminal_kind::other_reply;
    if (!never_answers && wait > most) { out += "the wait at the end took " + std::to_string(wait) + " s\n"; }
    // The start of a reply cut in two, read by then, has its rest awaited: it comes one gap later at most.
    const double rest = c.terminal == terminal_kind::other_reply ? c.split_gap : 0;
    if (never_answers && r.exited > std::max(r.closing_sent, nt_console::pacing::never_answered_s) + rest + 0.05) {
        out += "the wait at the end, on a mute terminal, ended at " + std::to_string(r.exited) + " s\n";
    }
}

void check_link(const link_case& c, const run_result& r, std::string& out) {
    const bool stopped = c.stop_at >= 0 && c.stop_at < c.key_at;
    // A lost answer holds the frames until the terminal counts as silent and is asked again.
    const double lost = c.terminal == terminal_kind::drops ? 1.25 : 0;
    if (!stopped &&
        r.longest_gap_before_key > round_trip(c) + stalled_between(c, 0, c.key_at) + lateness(c) + lost + 1.25) {
        out += "the terminal drew nothing for " + std::to_string(r.longest_gap_before_key) + " s\n";
    }
    if (answers_every_request(c) && r.most_in_flight > 0) {
        out += "in flight " + std::to_string(static_cast<long>(r.most_in_flight)) + " bytes past the bound at " +
               std::to_string(r.in_flight_bound_at) + " s\n";
    }
    const double rate = slowest(c, c.key_at, c.key_at + 60);
    if (!answers_every_request(c) || stopped || c.key_at < probes_done(c) || c.key_at < settled_after_change(c) ||
        rate == 0 || (c.signal_at >= 0 && c.signal_at < c.key_at) || r.banner_drawn < 0) {
        return;
    }
    // Key to banner, once the probes have shown the link: its own time and little more.
    const double closing = rate > 0 ? static_cast<double>(link_sim::closing_bytes) / rate : 0;
    const double one_way = c.one_way + lateness(c) / 2;  // a terminal that answers late looks that far away
    const double bound = c.ssh ? 2 * one_way + 1.5 * closing + 0.3 : 2 * one_way + 1.25 * closing + 0.15;
    // From the press, or from when the key came out behind the answers the terminal sent before it.
    const double pressed = std::max(c.key_at, r.key_arrived - c.one_way);
    // A pty the start-up ramp filled before the first answer (a slow link far away) still holds what it has not
    // drained when the key reaches the saver, one way after the press: the closing comes behind that.
    const double bound_here = bound + start_fill_left(c, pressed + c.one_way);
    if (r.banner_drawn - pressed > bound_here) {
        out += "key to banner " + std::to_string(r.banner_drawn - pressed) + " s against " +
               std::to_string(bound_here) + " s\n";
    }
}

void check_stop(const link_case& c, const run_result& r, std::string& out) {
    if (c.stop_at < 0 || c.stop_at >= c.key_at || (c.signal_at >= 0 && c.signal_at < c.stop_at)) { return; }
    if (r.exited >= 0 && r.exited <= c.stop_at) { return; }  // over before the stop came: check_end judges the end
    if (r.stopped_at < 0) {
        out += "the stop never took effect\n";
        return;
    }
    if (r.stopped_at - c.stop_at > std::max(r.longest_trip + lateness(c) + 0.1, 2.05 - c.stop_at)) {
        out += "the stop took " + std::to_string(r.stopped_at - c.stop_at) + " s\n";
    }
    if (c.continue_at < c.key_at && r.resumed_at < 0) { out += "the saver never ran again after the continue\n"; }
}
}  // namespace

std::string broken(const link_case& c, const run_result& r) {
    std::string out;
    check_keys(c, r, out);
    check_end(c, r, out);
    if (c.signal_at < 0 || c.signal_at > c.key_at) {
        check_link(c, r, out);
        check_stop(c, r, out);
    }
    return out;
}

double run_limit(const link_case& c) {
    double after_key = 4 * c.one_way + lateness(c) * 4 + 12;
    if (filled_before_the_first_answer(c)) {
        // The closing waits behind the pty's room, at the slowest rate the link moves at after the key and for as
        // long as it stands still: a stall of a moment must not read as a link that never drains.
        const double rate = slowest_moving(c, c.key_at);
        after_key += (rate > 0 ? static_cast<double>(link_sim::detail::pty_room) / rate : 0) +
                     stalled_between(c, c.key_at, c.key_at + 60);
    }
    return std::max({c.key_at, c.signal_at, c.continue_at}) + after_key;
}

double shell_time(const link_case& c) { return 2 * c.one_way + 2 * lateness(c) + 2.0; }

std::string shown(const std::string& bytes) {
    std::string out;
    for (const char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        if (b < 0x20 || b >= 0x7F) {
            out += "\\x" + std::string{"0123456789abcdef"[b >> 4U]} + "0123456789abcdef"[b & 15U];
        } else {
            out += ch;
        }
    }
    return out;
}

}  // namespace link_promises
