// Pacing by the terminal's answers: pure decisions over the pacing state.
#include "pacing.hpp"

#include <algorithm>

namespace nt_console::pacing {

namespace {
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

void answer_came(state& s, double now) {
    if (s.outstanding == 0) { return; }  // one we no longer wait for
    const request r = s.in_flight[0];
    s.in_flight[0] = s.in_flight[1];
    --s.outstanding;
    s.latest_answer_s = std::max(now - r.sent, 0.0005);
    s.shortest_answer_s = s.answered ? std::min(s.shortest_answer_s, s.latest_answer_s) : s.latest_answer_s;
    if (!s.answered) {
        s.answered = true;
        return;  // the first request had nothing before it: it shows only that the terminal answers
    }
    s.link_rate = static_cast<double>(r.bytes) / s.latest_answer_s;
    if (s.pace != mode::probing || r.bytes < least_probe) { return; }
    s.best_probe_rate = std::max(s.best_probe_rate, s.link_rate);
    ++s.probes_seen;
    if (s.best_probe_rate >= slow_rate) {
        s.pace = mode::free;
    } else if (s.probes_seen >= probes || s.link_rate < slow_rate / 10) {
        s.pace = mode::paced;  // a link this slow needs no more probes to show it, each seconds long
    }
}
}  // namespace

void reset(state& s) { s = state{}; }

bool unprobed(const state& s) { return s.pace == mode::unprobed; }

void begin(state& s, bool may_probe) {
    s.pace = may_probe ? mode::probing : mode::free;
    s.first_due = may_probe;
}

refresh_plan plan_refresh(state& s, double now, std::size_t take_budget) {
    refresh_plan plan;
    if (s.pace == mode::probing && !s.first_due && !s.answered && now - s.first_sent >= mute_after_s) {
        s.pace = mode::free;  // no answer: a terminal that does not answer, run without them
        s.outstanding = 0;
    }
    if ((s.pace == mode::probing || s.pace == mode::paced) && s.outstanding > 0) {
        // An answer far later than the link could explain counts as come, at the rate that lateness shows; the
        // keyboard is still read, so the answer that comes after all is taken.
        const double late_s = 2.0 + 2 * static_cast<double>(s.in_flight[0].bytes) / least_rate;
        if (s.answered && now - s.in_flight[0].sent > late_s) { answer_came(s, now); }
        if (s.outstanding > 0) {
            plan.go = false;  // one refresh in flight: the next when its answer comes
            return plan;
        }
    }
    plan.request_first = s.first_due;
    plan.request_last = s.pace == mode::probing || s.pace == mode::paced;
    if (s.pace == mode::paced) {
        // A fast link's refresh is kept small all the same: a key waits for at most one in flight. The answer's
        // time holds the round trip too: counted in, the budget settles at the interval's worth of the link rather
        // than shrinking on a link far away.
        const double seconds = paced_interval_s + s.shortest_answer_s;
        plan.budget = static_cast<std::size_t>(std::clamp(s.link_rate * seconds, 32.0, 8192.0));
    } else {
        plan.budget = s.pace == mode::free ? std::min(take_budget, free_budget_cap) : first_budget;
        if (s.pace == mode::free && s.best_probe_rate > 0) {
            // No more than the probes showed the link takes in an interval: ssh takes everything from the pty at
            // once, so a link slower than the frames would queue in sshd what no budget here could see.
            const double link_share = s.best_probe_rate * refresh_interval_s;
            plan.budget = std::min(plan.budget, std::max(least_budget, static_cast<std::size_t>(link_share)));
        }
    }
    return plan;
}

void refresh_sent(state& s, const refresh_plan& plan, double now, bool first_went, bool last_went,
                  std::size_t rendered) {
    s.first_due = false;
    if (plan.request_first && first_went) {
        s.first_sent = now;
        s.in_flight[s.outstanding++] = request{now, 0};
    } else if (plan.request_first) {
        s.pace = mode::unprobed;  // not even the request went: again next time
    }
    if (plan.request_last && last_went && s.outstanding < s.in_flight.size()) {
        s.in_flight[s.outstanding++] = request{now, rendered};
    }
}

bool listening(const state& s, std::size_t waiting) {
    if (s.pace == mode::paced) { return true; }
    return s.outstanding > 0 && (!s.answer_bytes.empty() || waiting >= shortest_answer);
}

input_split take_input(state& s, std::string_view bytes, double now) {
    input_split split;
    if (s.answer_bytes.empty()) { s.answer_bytes_since = now; }
    s.answer_bytes += bytes;
    std::string& held = s.answer_bytes;
    while (!held.empty()) {
        std::size_t end = 0;
        bool complete = false;
        bool answer = held[0] == '\x1b';
        if (answer && held.size() >= 2) { answer = held[1] == '['; }
        if (answer && held.size() >= 3) { answer = held[2] == '?'; }
        if (answer) {
            for (end = 3; end < held.size(); ++end) {
                const auto c = static_cast<unsigned char>(held[end]);
                if (c >= 0x40 && c <= 0x7E) {
                    complete = true;
                    answer = c == 'c';
                    break;
                }
            }
        }
        if (answer && !complete) {
            if (now - s.answer_bytes_since < incomplete_after_s) { return split; }  // its rest comes
            answer = false;
        }
        if (!answer) {
            split.keys += held;
            held.clear();
            return split;
        }
        held.erase(0, end + 1);
        s.answer_bytes_since = now;
        ++split.answers;
        answer_came(s, now);
    }
    return split;
}

double settle_bound(const state& s, double now) {
    if (!s.answered) { return mute_after_s - (now - s.first_sent); }
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < s.outstanding; ++i) {
        bytes += s.in_flight[i].bytes;
    }
    const double rate = s.link_rate > 0 ? s.link_rate : least_rate;
    return std::min(0.2 + 4 * s.latest_answer_s + 2 * static_cast<double>(bytes) / rate, 5.0);
}

bool unsettled(const state& s) { return s.outstanding > 0 || !s.answer_bytes.empty(); }

void settled(state& s) { s.outstanding = 0; }

}  // namespace nt_console::pacing
