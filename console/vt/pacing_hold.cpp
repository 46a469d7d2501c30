// How long a few bytes that may begin an answer wait for its rest: alone and unread, or read and held. Pure
// decisions over the pacing state.
#include "pacing.hpp"
#include "pacing_detail.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace nt_console::pacing::detail {

namespace {
// Whether an answer may be arriving now: a request of ours has been out about a round trip (near by, where the
// answer's first part comes within a fraction of a millisecond, at once). A few bytes alone may then be its start,
// and wait longer for the rest. A terminal counted as silent may still be answering, slowly.
bool answer_due(const state& s, double now) {
    // Near by, the trips seen are mostly the time this process took to look, under load tens of milliseconds: an
    // answer may come sooner than they show.
    const double soonest = s.shortest_trip < near_trip_s ? 0 : 0.8 * s.shortest_trip - answer_due_slack_s;
    for (std::size_t i = 0; i < s.outstanding; ++i) {
        const request& r = s.out[i];
        if (open(s, r, now) && now - r.sent >= soonest) { return true; }
    }
    return false;
}

// How long a few bytes alone may be an answer's first part: up to a round trip and a little more while an answer is
// due (a TCP segment can split one, and the rest can take a round trip to come); before the first answer, as long
// as a terminal far away may take to answer at all; a moment otherwise.
double hold_time(const state& s, double now) {
    if (!s.answered) {
        // The round trip is at least as long as the first request has been out: its answer's rest may take as long.
        // A terminal that has not answered as long as one far away may take does not answer: a moment then.
        if (s.outstanding == 0 || s.first_sent < 0) { return short_hold_s; }
        const double waited = now - s.first_sent;
        const double until_mute = std::max(never_answered_s - waited, 0.0);
        return std::max(short_hold_s, std::min(std::max(mute_after_s, 1.25 * waited), until_mute) + short_hold_s);
    }
    // The rest of an answer cut in two near by comes a few tens of milliseconds later: a delayed segment.
    if (answer_due(s, now)) {
        return std::clamp(1.25 * s.longest_trip + short_hold_s, due_hold_least_s, longest_hold_s);
    }
    return short_hold_s;
}

// How much of `held` is the start of the very answer a request still out awaits (ESC [ 8 ; 1, no key's): 0 when
// fewer than three bytes are, or none.
std::size_t expected_prefix(const state& s, std::string_view held) {
    std::size_t longest = 0;
    for (std::size_t i = 0; i < s.outstanding; ++i) {
        const request& r = s.out[i];
        if (r.what != kind::position || r.copies != 0) { continue; }
        // Written out without allocating: a signal handler takes answers too.
        std::array<char, 16> answer{'\x1b', '['};
        std::size_t n = 2;
        for (const int v : {static_cast<int>(r.row), static_cast<int>(r.column)}) {
            std::array<char, 6> digits{};
            std::size_t d = 0;
            for (int rest = v; d == 0 || rest > 0; rest /= 10) {
                digits[d++] = static_cast<char>('0' + rest % 10);
            }
            while (d > 0) {
                answer[n++] = digits[--d];
            }
            answer[n++] = ';';
        }
        answer[n - 1] = 'R';  // row ; column R
        std::size_t same = 0;
        while (same < held.size() && same < n && held[same] == answer[same]) {
            ++same;
        }
        if (same < n) { longest = std::max(longest, same); }  // a whole answer is no start
    }
    return longest >= 3 ? longest : 0;
}

}  // namespace

double hold_time_after_stop(const state& s, double now) {
    const double usual = hold_time(s, now);
    return now < s.listen_until ? std::max(usual, s.listen_until - now) : usual;
}

bool expected_start(const state& s) {
    return s.held_length >= 3 && expected_prefix(s, std::string_view(s.held.data(), s.held_length)) == s.held_length;
}

// Read and held: as long as unread, or before the first answer as long as the first request has been out.
double held_time(const state& s, double now) {
    if (!s.answered && s.outstanding > 0 && s.first_sent >= 0) {
        // Read already, so no longer the shell's: before the first answer they wait as long as the first request has
        // been out, past the end wait too, since a terminal that far away answers in parts as well.
        return std::min(std::max(mute_after_s, 1.25 * (now - s.first_sent)), settle_most_s) + short_hold_s;
    }
    return std::max(hold_time_after_stop(s, now), short_hold_s);
}

}  // namespace nt_console::pacing::detail
