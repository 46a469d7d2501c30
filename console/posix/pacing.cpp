// Pacing by the terminal's answers: pure decisions over the pacing state.
//
// DA1 requests paced the refreshes: the first frame refresh goes between two requests, and each probe after it ends
// with one; while a probe is out nothing more is sent. A probe's rate is its bytes over the time from its request to
// the answer. A terminal whose best probe of `probes` stays below `slow_rate`, or whose first is below a tenth of
// it, is then paced: one refresh in flight, sized to `paced_interval_s` of the link at the rate the answers show,
// each ended by a request; the keyboard is read to take the answers, and a key among them ends the run and is taken
// with them. Every other terminal runs free and its keyboard is never read: the key stays waiting. One that does not
// answer the first request within `mute_after_s` runs free from then on.
#include "pacing.hpp"

#include <algorithm>

namespace nt_console::pacing {

namespace {
constexpr std::string_view da_request = "\x1b[c";
constexpr double slow_rate = 150e3;        // bytes per second
constexpr int probes = 3;                  // a stall of a busy machine slows one probe, not three in a row
constexpr std::size_t least_probe = 1024;  // fewer bytes show the round trip rather than the rate
constexpr double paced_interval_s = 0.05;  // each paced refresh: about this long on the link
constexpr double least_rate = 960;         // the slowest link thought of, for the bounded wait at the end
constexpr double mute_after_s = 0.5;
constexpr double incomplete_after_s = 0.1;  // an answer's start with no end after this is a key
constexpr std::size_t shortest_answer = 5;  // CSI ? 6 c less its final byte: fewer bytes are a key
constexpr std::size_t least_budget = 64;
constexpr std::size_t first_budget = 4096;
constexpr std::size_t free_budget_cap = 16384;  // 800 kB/s at 50 Hz: what a 1 MB/s link, ssh and all, keeps up with
constexpr double refresh_interval_s = 0.02;

void push(state& s, const request& r) {
    if (s.outstanding < 2) { s.out[s.outstanding++] = r; }
}

void answer_came(state& s, double now) {
    if (s.outstanding == 0) { return; }  // one we no longer wait for
    const request r = s.out[0];
    std::copy(s.out.begin() + 1, s.out.begin() + static_cast<std::ptrdiff_t>(s.outstanding), s.out.begin());
    --s.outstanding;
    s.latest_answer_s = std::max(now - r.sent, 0.0005);
    s.shortest_answer_s = s.answered ? std::min(s.shortest_answer_s, s.latest_answer_s) : s.latest_answer_s;
    if (!s.answered) {
        s.answered = true;
        return;  // the first request had nothing before it: it shows only that the terminal answers
    }
    s.link_rate = static_cast<double>(r.burst) / s.latest_answer_s;
    if (s.pace != mode::probing || r.burst < least_probe) { return; }
    s.best_probe_rate = std::max(s.best_probe_rate, s.link_rate);
    ++s.probes_seen;
    if (s.best_probe_rate >= slow_rate) {
        s.pace = mode::free;
    } else if (s.probes_seen >= probes || s.link_rate < slow_rate / 10) {
        s.pace = mode::paced;  // a link this slow needs no more probes to show it, each seconds long
    }
}

bool listening(const state& s, std::size_t waiting) {
    if (s.pace == mode::paced) { return true; }
    return s.outstanding > 0 && (s.held_length > 0 || waiting >= shortest_answer);
}

// Splits what is held: answers out, the rest to `keys` (when given), in order. Returns the answers taken.
int split_held(state& s, double now, std::string* keys) {
    int answers = 0;
    while (s.held_length > 0) {
        const char* held = s.held.data();
        std::size_t end = 0;
        bool complete = false;
        bool answer = held[0] == '\x1b';
        if (answer && s.held_length >= 2) { answer = held[1] == '['; }
        if (answer && s.held_length >= 3) { answer = held[2] == '?'; }
        if (answer) {
            for (end = 3; end < s.held_length; ++end) {
                const auto c = static_cast<unsigned char>(held[end]);
                if (c >= 0x40 && c <= 0x7E) {
                    complete = true;
                    answer = c == 'c';
                    break;
                }
            }
        }
        if (answer && !complete) {
            if (now - s.held_since < incomplete_after_s && s.held_length < most_held) { return answers; }
            answer = false;
        }
        if (!answer) {
            if (keys != nullptr) { keys->append(held, s.held_length); }
            s.held_length = 0;
            return answers;
        }
        std::copy(s.held.begin() + static_cast<std::ptrdiff_t>(end + 1),
                  s.held.begin() + static_cast<std::ptrdiff_t>(s.held_length), s.held.begin());
        s.held_length -= end + 1;
        s.held_since = now;
        ++answers;
        answer_came(s, now);
    }
    return answers;
}

int take(state& s, const char* bytes, std::size_t length, double now, std::string* keys) {
    if (s.held_length == 0) { s.held_since = now; }
    int answers = 0;
    std::size_t at = 0;
    do {
        const std::size_t room = most_held - s.held_length;
        const std::size_t n = std::min(room, length - at);
        std::copy(bytes + at, bytes + at + n, s.held.begin() + static_cast<std::ptrdiff_t>(s.held_length));
        s.held_length += n;
        at += n;
        answers += split_held(s, now, keys);
    } while (at < length);
    return answers;
}
}  // namespace

void reset(state& s, std::int16_t columns, std::int16_t rows) {
    s = state{};
    resize(s, columns, rows);
}

void resize(state& s, std::int16_t columns, std::int16_t rows) {
    s.columns = columns;
    s.rows = rows;
}

bool unprobed(const state& s) { return s.pace == mode::unprobed; }

void begin(state& s, bool may_probe) {
    s.pace = may_probe ? mode::probing : mode::free;
    s.first_due = may_probe;
}

refresh_plan plan_refresh(state& s, double now) {
    refresh_plan plan;
    if (s.pace == mode::probing && !s.first_due && !s.answered && now - s.first_sent >= mute_after_s) {
        s.pace = mode::free;  // no answer: a terminal that does not answer, run without them
        s.outstanding = 0;
    }
    if ((s.pace == mode::probing || s.pace == mode::paced) && s.outstanding > 0) {
        // An answer far later than the link could explain counts as come, at the rate that lateness shows; the
        // keyboard is still read, so the answer that comes after all is taken.
        const double late_s = 2.0 + 2 * static_cast<double>(s.out[0].burst) / least_rate;
        if (s.answered && now - s.out[0].sent > late_s) { answer_came(s, now); }
        if (s.outstanding > 0) {
            plan.go = false;  // one refresh in flight: the next when its answer comes
            return plan;
        }
    }
    if (s.first_due) { plan.before = da_request; }
    if (s.pace == mode::probing || s.pace == mode::paced) { plan.after = da_request; }
    if (s.pace == mode::paced) {
        // A fast link's refresh is kept small all the same: a key waits for at most one in flight. The answer's
        // time holds the round trip too: counted in, the budget settles at the interval's worth of the link rather
        // than shrinking on a link far away.
        const double seconds = paced_interval_s + s.shortest_answer_s;
        plan.budget = static_cast<std::size_t>(std::clamp(s.link_rate * seconds, 32.0, 8192.0));
    } else {
        plan.budget = s.pace == mode::free ? std::min(s.take_budget, free_budget_cap) : first_budget;
        if (s.pace == mode::free && s.best_probe_rate > 0) {
            // No more than the probes showed the link takes in an interval: ssh takes everything from the pty at
            // once, so a link slower than the frames would queue in sshd what no budget here could see.
            const double link_share = s.best_probe_rate * refresh_interval_s;
            plan.budget = std::min(plan.budget, std::max(least_budget, static_cast<std::size_t>(link_share)));
        }
    }
    return plan;
}

bool after_goes(const refresh_plan& plan, std::size_t cells) {
    return !plan.after.empty() && (cells > 0 || !plan.before.empty());
}

void refresh_sent(state& s, const refresh_plan& plan, double now, std::size_t sent, std::size_t cells,
                  std::size_t taken_at_once) {
    const bool after = after_goes(plan, cells);
    const std::size_t total = plan.before.size() + cells + (after ? plan.after.size() : 0);
    if (s.first_due) {
        s.first_due = false;
        if (sent >= plan.before.size()) {
            s.first_sent = now;
            push(s, request{kind::attributes, 0, 0, 0, now, 0});
        } else {
            s.pace = mode::unprobed;  // not even the request went: again next time
        }
    }
    if (after && sent == total) { push(s, request{kind::attributes, 0, 0, 0, now, cells}); }
    // Next time about what the terminal took this time: twice as much while it takes all there is.
    s.take_budget = taken_at_once < total ? std::max(taken_at_once, least_budget) : std::max(s.take_budget, 2 * total);
}

void note_request(state& s, const request& r) { push(s, r); }

input_action on_input(state& s, std::size_t waiting, double /*now*/) {
    return listening(s, waiting) ? input_action::read : input_action::key;
}

input_action on_input_ending(state& s, std::size_t waiting, double /*now*/) {
    if (s.answered || listening(s, waiting)) {
        return waiting > 0 || s.held_length > 0 ? input_action::read : input_action::wait;
    }
    return input_action::wait;  // a key waits alone: watch for an answer behind it
}

input_split take_input(state& s, std::string_view bytes, double now) {
    input_split split;
    split.answers = take(s, bytes.data(), bytes.size(), now, &split.keys);
    return split;
}

int take_answers(state& s, const char* bytes, std::size_t length, double now) {
    return take(s, bytes, length, now, nullptr);
}

double settle_deadline(const state& s, double now) {
    if (!s.answered) { return s.first_sent + mute_after_s; }
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < s.outstanding; ++i) {
        bytes += s.out[i].burst;
    }
    const double rate = s.link_rate > 0 ? s.link_rate : least_rate;
    return now + std::min(0.2 + 4 * s.latest_answer_s + 2 * static_cast<double>(bytes) / rate, 5.0);
}

bool unsettled(const state& s) { return s.outstanding > 0 || s.held_length > 0; }

void settled(state& s) { s.outstanding = 0; }

}  // namespace nt_console::pacing
