// Pacing by the terminal's answers, as pure decisions: the caller passes the time and the bytes the keyboard gave,
// and carries the bytes these decisions ask for. No system call here, so a test plays a whole run on a simulated
// link in virtual time.
//
// A terminal answers DA1 (CSI c, answered CSI ? ... c, which no key produces) once it has drawn everything sent
// before it, so the time to the answer shows how fast the link drains, and an answer that has come shows that
// nothing is queued on the way. The first frame refresh goes between two requests, and each probe after it ends with
// one; while a probe is out nothing more is sent. A probe's rate is its bytes over the time from its request to the
// answer: the round trip counts, since ssh may carry a request and the frame before it in one packet, so that two
// answers come together and the time between them shows nothing. A terminal whose best probe of `probes` stays below
// `slow_rate`, or whose first is below a tenth of it, is then paced: one refresh in flight, sized to
// `paced_interval_s` of the link at the rate the answers show, each ended by a request; the keyboard is read to take
// the answers, and a key among them ends the run and is taken with them. Every other terminal runs free and its
// keyboard is never read: the key stays waiting. One that does not answer the first request within `mute_after_s`
// runs free from then on.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace nt_console::pacing {

inline constexpr std::string_view request_bytes = "\x1b[c";
inline constexpr std::size_t no_budget = static_cast<std::size_t>(-1);

enum class mode : std::uint8_t { unprobed, probing, free, paced };

struct request {
    double sent;
    std::size_t bytes;  // the refresh bytes before it
};

// What pacing knows of the link.
struct state {
    mode pace = mode::unprobed;
    std::array<request, 2> in_flight{};
    std::size_t outstanding = 0;
    bool answered = false;   // the terminal has answered at least once
    bool first_due = false;  // the first request goes with the next refresh
    double first_sent = 0;
    int probes_seen = 0;
    double best_probe_rate = 0;
    double link_rate = 0;          // bytes per second, as the latest answer showed
    double latest_answer_s = 0;    // the latest request's time to its answer
    double shortest_answer_s = 0;  // the shortest time to an answer yet: at most the round trip
    std::string answer_bytes;      // keyboard bytes read while taking answers, not yet understood
    double answer_bytes_since = 0;
};

void reset(state& s);

// At the first refresh with something to draw: whether the terminal is probed at all. `may_probe` tells that we run
// in a job of a shell, on a terminal whose answers reach our keyboard, with no key waiting yet.
bool unprobed(const state& s);
void begin(state& s, bool may_probe);

// What the next frame refresh may send.
struct refresh_plan {
    bool go = true;              // false: a request is out, nothing is sent now
    bool request_first = false;  // a request goes before the cells
    bool request_last = false;   // a request ends the refresh, when it sends anything
    std::size_t budget = no_budget;
};
// `take_budget`: what the terminal took of the last refresh, as the writer tells it.
refresh_plan plan_refresh(state& s, double now, std::size_t take_budget);
// What of the planned refresh went: each request whole or not, and the cells' bytes rendered before the last one.
void refresh_sent(state& s, const refresh_plan& plan, double now, bool first_went, bool last_went,
                  std::size_t rendered);

// Whether input now may hold answers and is to be read, with `waiting` bytes waiting unread.
bool listening(const state& s, std::size_t waiting);

// Bytes read from the keyboard: the answers in them are taken, anything else comes back as keys, in order.
struct input_split {
    std::string keys;
    int answers = 0;
};
input_split take_input(state& s, std::string_view bytes, double now);

// At the end: the seconds to wait at most for the answers still outstanding, from `now`; whether any are; and
// forgetting them once the wait is over.
double settle_bound(const state& s, double now);
bool unsettled(const state& s);
void settled(state& s);

}  // namespace nt_console::pacing
