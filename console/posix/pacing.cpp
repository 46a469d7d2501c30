// Pacing by the terminal's answers: pure decisions over the pacing state.
//
// The requests are cursor-position reports at cells of our choosing, below the first row (a report on the first row
// reads like a modified F3): CUP to the cell, then CSI 6 n, answered CSI row ; column R. The cell tells which
// request an answer belongs to, so a late, stalled or doubled answer is known for what it is whenever it comes.
//
// The first request goes alone and shows the round trip. The first refresh follows it with a second request; the
// time to that one's answer less the round trip is what the refresh's bytes took on the link. A link that takes
// `ample_rate` or more runs free: refreshes as the terminal takes them, no faster than the probe showed, and the
// keyboard is left alone, so the key stays waiting for the shell. A slower one is paced: refreshes at the rate the
// probes show, and a probe (a burst, then a request) once the link has run some nine times the probe's own time,
// so that probes are out about a tenth of the time and the keyboard is read only then. A free link is checked again
// rarely, in case it has slowed. A terminal that does not answer within about a second of when it should has
// stopped answering: the run goes free, and its requests are still awaited, taken whenever they come.
#include "pacing.hpp"

#include "replies.hpp"

#include <algorithm>
#include <cmath>

namespace nt_console::pacing {

namespace {
constexpr double ample_rate = 150e3;   // bytes a second: a link this fast keeps up with the frames
constexpr double start_gap_s = 0.004;  // the first request goes alone: ssh would carry it with the refresh
// The first probe's bytes: enough to tell 150 kB/s from the round trip (3.4 ms of such a link), and at 960 B/s
// (9600 baud) little more than half a second, so a terminal that does not answer it shows within about a second.
constexpr std::size_t first_burst = 512;
constexpr double second_burst_s = 0.005;  // the second probe: this long of the link at the first one's rate
constexpr std::size_t second_burst_least = 2048;
constexpr double mute_after_s = 0.5;        // no first answer by then: the terminal does not answer, run free
constexpr std::size_t ramp_start = 2560;    // before any answer, free refreshes start this big: 51.2 kB/s at 20 Hz
constexpr double ramp_doubling_s = 0.25;    // before any answer, free refreshes double in size this often
constexpr std::size_t silent_budget = 640;  // 12.8 kB/s at 20 Hz: below all but the slowest links
constexpr double never_answered_s = 2.0;    // the end waits for a terminal that never answered this long at most
constexpr double settle_most_s = 5.0;       // the end waits no longer than this, however far the link
constexpr double overdue_grace_s = 0.5;     // an answer this much later than the link explains has stopped
// Of the rate the probes show: the link's queue drains between them, and ssh's own bytes (some 3 % of a refresh)
// and an error of a tenth in the first, small probe still leave it room.
constexpr double paced_share = 0.8;
constexpr double paced_slice_s = 0.05;  // a paced refresh sends at most this much of the link; so does a probe
constexpr double probe_rest = 9;        // the link runs this many times a probe's time between probes
// A free link is checked again, in case it has slowed: first after this, then after twice as long each time it still
// reads fast, up to `free_check_most_s`; and never sooner than `free_check_rest` times a probe's own time, so that a
// check is out at most a twentieth of the time. A key that comes while one is out is read with its answer.
constexpr double free_check_s = 5.0;
constexpr double free_check_most_s = 30.0;
constexpr double free_check_rest = 19;
constexpr double short_hold_s = 0.03;  // a few bytes alone wait this long for an answer's rest
constexpr double longest_hold_s = 1.0;
constexpr double echo_least_s = 0.25;       // after an answer, its double may still come for this long
constexpr std::size_t shortest_answer = 5;  // 0x9B 2 ; 1 R: fewer bytes alone are a key, or an answer's start
constexpr double least_rate = 960;          // bytes a second: the slowest link thought of
constexpr std::size_t least_piece = 32;
constexpr std::size_t least_budget = 64;
// 800 kB/s at 20 Hz: a whole 80 x 25 screen of noise (about 21 kB) goes in one refresh.
constexpr std::size_t free_budget_cap = 40960;
constexpr std::size_t second_burst_most =
    4096;  // enough to tell the 3 MB/s from which free refreshes are capped at 40 kB
// A free link is sent at most this share of what the probes showed it takes: a link that slows to a quarter of that
// between two checks still queues nothing, and little waits ahead of the closing.
constexpr double free_share = 0.25;
constexpr double refresh_interval_s = 0.05;  // the back-end's refresh_seconds
constexpr int first_tag_row = 8;             // 1-based rows from here: the caller's own reports keep to the rows above
constexpr int tag_rows = 8;
constexpr int tag_columns = 16;

double echo_window(const state& s) { return std::max(echo_least_s, 2 * s.shortest_trip); }

// Whether the request still awaits an answer: none yet, or its double from a terminal that answers twice.
bool open(const state& s, const request& r, double now) {
    return r.copies == 0 || (s.doubles && r.copies == 1 && now < r.answered + echo_window(s));
}

bool any_open(const state& s, double now) {
    for (std::size_t i = 0; i < s.outstanding; ++i) {
        if (open(s, s.out[i], now)) { return true; }
    }
    return false;
}

void remove(state& s, std::size_t i) {
    std::copy(s.out.begin() + static_cast<std::ptrdiff_t>(i + 1),
              s.out.begin() + static_cast<std::ptrdiff_t>(s.outstanding),
              s.out.begin() + static_cast<std::ptrdiff_t>(i));
    --s.outstanding;
}

// Forgets what no answer can come for any more: doubles that did not come within their window.
void drop_settled(state& s, double now) {
    for (std::size_t i = s.outstanding; i-- > 0;) {
        if (!open(s, s.out[i], now)) { remove(s, i); }
    }
}

void push(state& s, const request& r, double now) {
    drop_settled(s, now);
    if (s.outstanding == most_requests) { remove(s, 0); }  // never with one probe out at a time; a bound all the same
    s.out[s.outstanding++] = r;
}

// The cell of the tag-th request, 1-based: rows below the caller's own, columns from the left.
void tag_cell(const state& s, std::uint16_t tag, int& row, int& column) {
    int first = first_tag_row;
    int count = std::min(tag_rows, s.rows - first_tag_row + 1);
    if (count < 1) {  // a short terminal: any row but the first
        first = 2;
        count = std::max(1, s.rows - 1);
    }
    const int columns = std::max(1, std::min(tag_columns, static_cast<int>(s.columns)));
    row = first + tag % count;
    column = 1 + (tag / count) % columns;
}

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

void append_number(std::string& out, int n) { out += std::to_string(n); }

// A cursor-position report at the next tag's cell; `x`, `y` get the cell, 0-based.
std::string position_request(const state& s, std::int16_t& x, std::int16_t& y) {
    int row = 0;
    int column = 0;
    tag_cell(s, s.next_tag, row, column);
    std::string bytes = "\x1b[";
    append_number(bytes, row);
    bytes += ';';
    append_number(bytes, column);
    bytes += "H\x1b[6n";
    x = static_cast<std::int16_t>(column - 1);
    y = static_cast<std::int16_t>(row - 1);
    return bytes;
}

// The bytes queued on the link now, as far as the answers tell: what went after the latest answered request, less
// what the link can have drawn since at the rate the probes show.
double queue_estimate(const state& s, double now) {
    if (s.rate <= 0) { return 0; }
    const double drained = s.rate * std::max(now - s.drawn_at + 0.5 * s.shortest_trip, 0.0);
    return std::max(s.sent_total - s.drawn_total - drained, 0.0);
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
            const double expected = s.shortest_trip + bytes / (s.rate > 0 ? s.rate : least_rate);
            overdue = r.sent + expected + std::max(overdue_grace_s, s.shortest_trip);
        }
        if (now >= overdue) {
            s.silent = true;  // the mode changes; the request stays awaited
            if (s.pace == mode::probing || s.pace == mode::paced) { s.pace = mode::free; }
        }
        return;  // the oldest tells
    }
}

// Whether an answer may be arriving now: the terminal answers, and a request of ours has been out about a round
// trip. A few bytes alone may then be its start, and wait longer for the rest.
bool answer_due(const state& s, double now) {
    if (!s.answered || s.silent) { return false; }
    for (std::size_t i = 0; i < s.outstanding; ++i) {
        const request& r = s.out[i];
        if (r.copies == 0 && now - r.sent >= 0.8 * s.shortest_trip) { return true; }
    }
    return false;
}

// How long a few bytes alone may be an answer's first part: up to a round trip and a little more while an answer is
// due (a TCP segment can split one, and the rest can take a round trip to come); a moment otherwise.
double hold_time(const state& s, double now) {
    if (answer_due(s, now)) { return std::clamp(1.25 * s.longest_trip + short_hold_s, short_hold_s, longest_hold_s); }
    return s.silent ? 0.0 : short_hold_s;
}

// The same for bytes read and held that could begin an answer (ESC, ESC [, ESC [ 1 ; 2).
double held_time(const state& s, double now) { return std::max(hold_time(s, now), short_hold_s); }

// What an answer to a probe shows: the round trip, and the rate at which its burst crossed the link.
void learn(state& s, const request& r, double now) {
    const double trip = std::max(now - r.sent, 0.0);
    const double round_trip = s.answered ? s.shortest_trip : trip;
    // An answer after the terminal counted as stopped was held up somewhere: it shows neither round trip nor rate,
    // only that the terminal answers again. The first answer ever, however late, is the round trip.
    const bool stalled = s.silent && s.answered;
    if (!stalled) { s.shortest_trip = s.answered ? std::min(s.shortest_trip, trip) : trip; }
    s.longest_trip = std::max(s.longest_trip, trip);  // the wait at the end covers a stall like this one
    s.answered = true;
    s.silent = false;
    s.last_answer = now;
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
        return;
    }
    if (r.what != kind::position || r.burst == 0) { return; }  // the round trip only
    s.probe_out = false;
    // The round trip less: a fast link far away reads as fast. A tenth of a millisecond is as fine as the clock and
    // the scheduler are.
    const double net = std::max(trip - round_trip, 0.0001);
    s.rate = static_cast<double>(r.burst) / net;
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
        s.tokens = -queue_estimate(s, now);
    } else {
        s.next_probe = now + std::max(s.free_check, free_check_rest * trip);
        s.free_check = std::min(2 * s.free_check, free_check_most_s);
    }
}

void remember(state& s, const request& r) {
    s.recent[s.recent_next] = static_cast<std::int32_t>(r.row) << 16 | static_cast<std::uint16_t>(r.column);
    s.recent_next = (s.recent_next + 1) % recent_tags;
}

bool recently_answered(const state& s, int row, int column) {
    const std::int32_t cell = static_cast<std::int32_t>(row) << 16 | static_cast<std::uint16_t>(column);
    return std::find(s.recent.begin(), s.recent.end(), cell) != s.recent.end();
}

// One copy of the answer to out[i].
void copy_came(state& s, std::size_t i, double now) {
    request& r = s.out[i];
    ++r.copies;
    if (r.copies == 1) {
        r.answered = now;
        learn(s, r, now);
        if (r.what == kind::position) { remember(s, r); }
    } else {
        s.doubles = true;
        s.last_answer = now;
    }
    if (r.copies >= (s.doubles ? 2 : 1)) { remove(s, i); }
}

// A whole answer: matched to the request it answers, if any; else a late double or a stray, taken all the same.
void answer_came(state& s, const char* params, std::size_t length, char final, bool marked, double now,
                 std::vector<report>* reports) {
    int row = 0;
    int column = 0;
    if (final == 'R' && !marked && replies::report_cell(params, length, row, column)) {
        for (std::size_t i = 0; i < s.outstanding; ++i) {
            const request& r = s.out[i];
            if (r.what == kind::position && r.row == row && r.column == column) {
                copy_came(s, i, now);
                return;
            }
        }
        for (std::size_t i = 0; i < s.outstanding; ++i) {
            const request& r = s.out[i];
            if (r.what == kind::measure && r.copies == 0 && row >= r.row && row <= r.column) {
                if (reports != nullptr) {
                    reports->push_back(report{r.probe, static_cast<std::int16_t>(std::min(row, 32767)),
                                              static_cast<std::int16_t>(std::min(column, 32767))});
                }
                copy_came(s, i, now);
                return;
            }
        }
        if (recently_answered(s, row, column)) { s.doubles = true; }
    } else if (final == 'c') {
        for (std::size_t i = 0; i < s.outstanding; ++i) {
            if (s.out[i].what == kind::attributes && open(s, s.out[i], now)) {
                copy_came(s, i, now);
                return;
            }
        }
    }
    s.last_answer = now;  // a stray or a late double: the terminal is there, and another may follow
}

// Splits what is held and `bytes`: answers taken, keys to `keys` (when given), in order. Returns the answers.
int take(state& s, const char* bytes, std::size_t length, double now, std::string* keys, std::vector<report>* reports) {
    // An answer counts from when its first byte came: the rest of one cut in two may come a round trip later.
    if (s.held_length == 0) { s.held_since = s.unread_since >= 0 ? s.unread_since : now; }
    s.unread_since = -1;
    int answers = 0;
    std::size_t at = 0;
    for (;;) {
        while (at < length && s.held_length < most_held) {
            s.held[s.held_length++] = bytes[at++];
        }
        if (s.held_length == 0) { break; }
        const replies::classified k = replies::classify(s.held.data(), s.held_length);
        std::size_t taken = k.length;
        if (k.what == replies::reading::more || k.what == replies::reading::sure) {
            const bool full = s.held_length == most_held;
            const bool expired = k.what == replies::reading::more && now - s.held_since >= held_time(s, s.held_since);
            if (!full && !expired) { break; }  // the rest may come
            taken = s.held_length;             // no answer is this long, or its rest never came: keys
        }
        if (k.what == replies::reading::answer) {
            ++answers;
            answer_came(s, s.held.data() + k.params, k.length - 1 - k.params, s.held[k.length - 1], k.marked,
                        s.held_since, reports);
        } else if (keys != nullptr) {
            keys->append(s.held.data(), taken);
        }
        std::copy(s.held.begin() + static_cast<std::ptrdiff_t>(taken),
                  s.held.begin() + static_cast<std::ptrdiff_t>(s.held_length), s.held.begin());
        s.held_length -= taken;
        s.held_since = now;
    }
    return answers;
}
}  // namespace

void reset(state& s, std::int16_t columns, std::int16_t rows) {
    s = state{};
    s.recent.fill(-1);
    resize(s, columns, rows);
}

void resize(state& s, std::int16_t columns, std::int16_t rows) {
    s.columns = columns;
    s.rows = rows;
}

bool unprobed(const state& s) { return s.pace == mode::unprobed; }

bool probe_wanted(const state& s) { return s.pace == mode::probing && !s.probe_out && s.probes_seen > 0; }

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
        }
        break;
    case mode::paced: {
        // The link's room grows at the rate the probes show, a little under it, up to one slice of the link.
        s.tokens = std::min(s.tokens + paced_share * s.rate * since, s.rate * paced_slice_s);
        double budget = s.tokens;
        if (!s.silent && !s.probe_out && now >= s.next_probe) {
            budget = std::max(budget, s.rate * paced_slice_s);  // a probe: one slice of the link at once
            plan.after = position_request(s, plan.after_x, plan.after_y);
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
            const double doublings = std::max(now - s.first_sent - mute_after_s, 0.0) / ramp_doubling_s;
            const double ramp = static_cast<double>(ramp_start) * std::exp2(std::min(doublings, 16.0));
            plan.budget = std::min(plan.budget, static_cast<std::size_t>(ramp));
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
        }
        break;
    }
    return plan;
}

bool after_goes(const refresh_plan& plan, std::size_t cells) { return !plan.after.empty() && cells > 0; }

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
                         static_cast<std::int16_t>(plan.before_x + 1), 0, now, 0, 0, 0, s.sent_total, queued},
                 now);
            s.sent_total += static_cast<double>(plan.before_extra);
            ++s.next_tag;
            s.first_sent = now;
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
                     static_cast<std::int16_t>(plan.after_x + 1), 0, now, cells, 0, 0, s.sent_total, queued},
             now);
        ++s.next_tag;
        s.probe_out = true;
    }
    // Next time about what the terminal took this time: twice as much while it takes all there is.
    s.take_budget = taken_at_once < total ? std::max(taken_at_once, least_budget) : std::max(s.take_budget, 2 * total);
}

void note_request(state& s, const request& r) { push(s, r, r.sent); }

input_action on_input(state& s, std::size_t waiting, double now) {
    if (s.held_length > 0) { return input_action::read; }
    drop_settled(s, now);
    const bool listening = any_open(s, now) || (s.last_answer >= 0 && now < s.last_answer + echo_window(s));
    if (!listening) {
        return input_action::key;  // no answer can be coming: a key, left waiting
    }
    if (waiting >= shortest_answer) { return input_action::read; }
    if (s.unread_since < 0) { s.unread_since = now; }
    return now - s.unread_since < hold_time(s, now) ? input_action::wait : input_action::key;
}

input_action on_input_ending(state& s, std::size_t waiting, double /*now*/) {
    return s.held_length > 0 || waiting >= shortest_answer ? input_action::read : input_action::wait;
}

bool holding(const state& s) { return s.held_length > 0; }

input_split take_input(state& s, std::string_view bytes, double now) {
    input_split split;
    split.answers = take(s, bytes.data(), bytes.size(), now, &split.keys, &split.reports);
    return split;
}

int take_answers(state& s, const char* bytes, std::size_t length, double now) {
    return take(s, bytes, length, now, nullptr, nullptr);
}

double settle_deadline(const state& s, double now) {
    if (!s.answered) { return s.first_sent < 0 ? now : std::max(now, s.first_sent + never_answered_s); }
    double deadline = now;
    for (std::size_t i = 0; i < s.outstanding; ++i) {
        const request& r = s.out[i];
        if (r.copies == 0) {
            // What was queued before it, and its burst: at the rate the probes show, or at the slowest link thought
            // of before they have.
            const double bytes = (r.queued + static_cast<double>(r.burst)) / (s.rate > 0 ? s.rate : least_rate);
            deadline = std::max(deadline, r.sent + 2 * s.longest_trip + bytes + 0.3);
        }
    }
    if (s.last_answer >= 0) { deadline = std::max(deadline, s.last_answer + echo_window(s)); }
    return std::min(deadline, now + settle_most_s);
}

bool unsettled(const state& s, double now) {
    return any_open(s, now) || s.held_length > 0 || (s.last_answer >= 0 && now < s.last_answer + echo_window(s));
}

void settled(state& s) {
    s.outstanding = 0;
    s.held_length = 0;
    s.last_answer = -1;
}

}  // namespace nt_console::pacing
