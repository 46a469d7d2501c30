// What the pacing's files share: the tuning of the link's control, the requests' bookkeeping that the answers and
// the refresh plans both change, and what the answers show of the link. Internal to the pacing.
#pragma once

#include "pacing.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

namespace nt_console::pacing::detail {

inline constexpr double ample_rate = 150e3;     // bytes a second: a link this fast keeps up with the frames
inline constexpr double start_gap_s = 0.004;    // the first request goes alone: ssh would carry it with the refresh
inline constexpr double measure_hold_s = 0.02;  // the caller's requests sent with it: their answers follow this soon
// The first probe's bytes: enough to tell 150 kB/s from the round trip (3.4 ms of such a link), and at 960 B/s
// (9600 baud) little more than half a second, so a terminal that does not answer it shows within about a second.
inline constexpr std::size_t first_burst = 512;
inline constexpr double second_burst_s = 0.005;  // the second probe: this long of the link at the first one's rate
inline constexpr std::size_t second_burst_least = 2048;
inline constexpr double mute_after_s = 0.5;        // no first answer by then: the terminal does not answer, run free
inline constexpr std::size_t ramp_start = 1024;    // before any answer, what may go in all starts this big
inline constexpr double ramp_doubling_s = 0.125;   // before any answer, what may go doubles this often
inline constexpr std::size_t silent_budget = 256;  // 12.8 kB/s at 50 Hz: below all but the slowest links
inline constexpr double overdue_grace_s = 0.5;     // an answer this much later than the link explains has stopped
// Of the rate the probes show: the link's queue drains between them, and ssh's own bytes (some 3 % of a refresh)
// and an error of a tenth in the first, small probe still leave it room.
inline constexpr double paced_share = 0.8;
inline constexpr double paced_slice_s = 0.05;  // a paced refresh sends at most this much of the link; so does a probe
inline constexpr double probe_rest = 9;        // the link runs this many times a probe's time between probes
// A free link is checked again, in case it has slowed: first after this, then after twice as long each time it still
// reads fast, up to `free_check_most_s`; and never sooner than `free_check_rest` times a probe's own time, so that a
// check is out at most a twentieth of the time. A key that comes while one is out is read with its answer.
inline constexpr double free_check_s = 5.0;
inline constexpr double free_check_most_s = 30.0;
inline constexpr double free_check_rest = 19;
inline constexpr double short_hold_s = 0.03;             // a few bytes alone wait this long for an answer's rest
inline constexpr double room_probe_after_s = 0.5;        // a rate a full pty showed is probed again this soon at most
inline constexpr double probe_grain_s = 0.002;           // a probe's burst that took less shows no rate
inline constexpr double answer_due_slack_s = 0.002;      // the clock's and the scheduler's grain
inline constexpr double near_trip_s = 0.05;              // a terminal whose trips are shorter is near by
inline constexpr double due_hold_least_s = 0.1;          // a few bytes alone while an answer is due: at least this long
inline constexpr double longest_hold_s = settle_most_s;  // a far link's answer cut in two: its rest a round trip later
inline constexpr double echo_least_s = 0.25;             // after an answer, its double may still come for this long
inline constexpr std::size_t shortest_answer = 5;  // 0x9B 2 ; 1 R: fewer bytes alone are a key, or an answer's start
inline constexpr double least_rate = 960;          // bytes a second: the slowest link thought of
inline constexpr std::size_t least_piece = 32;
inline constexpr std::size_t least_budget = 64;
// 800 kB/s at 20 Hz: a whole 80 x 25 screen of noise (about 21 kB) goes in one refresh.
inline constexpr std::size_t free_budget_cap = 40960;
// The second probe's most: 2.5 ms of the 3.3 MB/s from which free refreshes are capped at 40 kB, more than the clock's
// grain, and on a far link enough for its rate to come within a few percent, which the window is built on. A pty takes
// it in one write.
inline constexpr std::size_t second_burst_most = 8192;
// A free link is sent at most this share of what the probes showed it takes: a link that slows to a quarter of that
// between two checks still queues nothing, and little waits ahead of the closing.
inline constexpr double free_share = 0.25;
inline constexpr int tag_rows = 8;
inline constexpr int tag_columns = 16;
// The bytes past the latest one the terminal has shown it drew are kept under about the link's rate for a round
// trip, and two refreshes: an answer proves that everything before its request was drawn, so a link that slows or
// buffers much holds no more than that of the old rate. A round trip counts as at least this long here, so that a
// fast link near by is asked rarely: a key that comes while a request is out is read with its answer.
inline constexpr double window_trip_least_s = 0.02;
// An answer that comes this much later than the shortest round trip and its own bytes explain shows a queue on the
// link: the link is slower than thought, and the rate at which it drew since the answer before is taken instead.
inline constexpr double queue_target_least_s = 0.04;
inline constexpr double no_room_least_s = 0.1;    // a pty with no room this long shows the rate it drains at
inline constexpr double pty_room_about = 20480;   // what a Linux pty holds before a write finds no room
inline constexpr double bare_queue_most_s = 1.0;  // a bare request waits for the queue to be this short
inline constexpr double silent_check_s = 0.5;     // a terminal counted as silent is asked again this often

// After an answer, how long its double may still come.
double echo_window(const state& s);

// Whether a copy of an answer may still come after the latest: from a terminal that answers twice, or one that has
// answered too few times yet to tell.
bool echo_may_come(const state& s, double now);

// Whether the request still awaits an answer: none yet, or its double from a terminal that answers twice.
bool open(const state& s, const request& r, double now);

// How long a few bytes alone, unread, may be an answer's first part, from `now`, when they came (pacing_hold.cpp).
// After a continue, at least until resumed()'s time is up.
double hold_time_after_stop(const state& s, double now);

// Whether the bytes held are all the start of an answer awaited: its rest comes, however late.
bool expected_start(const state& s);

// The same as hold_time_after_stop() for bytes read and held that could begin an answer (ESC, ESC [, ESC [ 1 ; 2).
double held_time(const state& s, double now);

// Counts a request sent, dropping what no answer can come for any more.
void push(state& s, const request& r, double now);

// A cursor-position request at the next tag's cell; `x`, `y` get the cell, 0-based.
std::string position_request(const state& s, std::int16_t& x, std::int16_t& y);

// What an answer to a request shows of the link: the round trip, the rate, a queue, a stall.
void learn(state& s, const request& r, double now);

// The bytes queued on the link now, as far as the answers tell: what went after the latest answered request, less
// what the link can have drawn since at the rate the probes show.
double queue_estimate(const state& s, double now);

// What the next refreshes leave to drain first: the queue the answers show, at most about a round trip of the link;
// beyond that the window waits for the answers, which show what is drawn whatever the rate was measured at.
double drain_first(const state& s, double now);

// All that may have gone `since` the first request, while no answer has come: the ramp, from ramp_start, doubling
// every ramp_doubling_s after mute_after_s.
inline double ramp_bytes(double since) {
    const double doublings = std::max(since - mute_after_s, 0.0) / ramp_doubling_s;
    return static_cast<double>(ramp_start) * std::exp2(std::min(doublings, 24.0));
}

// A terminal that has answered more than its first request answers the rest: one that comes late has a link that
// slowed or stalled, not a terminal that stopped answering.
inline bool answered_more(const state& s) { return s.answers_taken >= 2; }

// A refresh found the pty with `no_room` for all it sent, and `taken` bytes went: a pty full for a while shows the
// rate it drains at.
void notice_no_room(state& s, double now, bool no_room, std::size_t taken);

}  // namespace nt_console::pacing::detail
