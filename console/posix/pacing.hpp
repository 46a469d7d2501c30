// Pacing by the terminal's answers, as pure decisions: the caller passes the time, the bytes sent and the bytes the
// keyboard gave, and carries the bytes these decisions ask for. No system call here, so a test plays a whole run on
// a simulated link in virtual time.
//
// A terminal answers a request once it has drawn everything sent before it, so the time to the answer shows how
// fast the link drains. Every request sent is counted until its answer comes or the run has settled; the answers are
// told from keys in the keyboard's bytes and never reach the program that reads the terminal next.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace nt_console::pacing {

inline constexpr std::size_t no_budget = static_cast<std::size_t>(-1);

enum class mode : std::uint8_t {
    unprobed,  // nothing sent yet
    probing,   // the first requests are out: how fast is the link?
    free,      // refreshes as the terminal takes them, the keyboard left alone
    paced,     // refreshes at the link's rate, the keyboard read while a probe is out
};

enum class kind : std::uint8_t {
    attributes,  // DA1, CSI c: answered CSI ? ... c
    position,    // a cursor-position report at a cell of our choosing, CSI 6 n: answered CSI row ; column R
    measure,     // a cursor-position report of the caller's own, told by the rows its answer may land on
};

// One request sent and not yet answered.
struct request {
    kind what{kind::attributes};
    std::int16_t row{0};     // 1-based; position: where the answer lands; measure: the first row it may land on
    std::int16_t column{0};  // position: where the answer lands; measure: the last row it may land on
    std::uint16_t probe{0};  // measure: the caller's own number for it
    double sent{0};          // seconds
    std::size_t burst{0};    // the refresh bytes sent at once just before it
};

inline constexpr std::size_t most_requests = 16;
inline constexpr std::size_t most_held = 64;  // no answer is longer; a longer start is keys

// What pacing knows of the link.
struct state {
    mode pace{mode::unprobed};
    std::int16_t columns{80};
    std::int16_t rows{25};
    std::array<request, most_requests> out{};  // oldest first
    std::size_t outstanding{0};
    bool answered{false};   // the terminal has answered at least once
    bool first_due{false};  // the first request goes with the next refresh
    double first_sent{0};
    int probes_seen{0};
    double best_probe_rate{0};
    double link_rate{0};            // bytes per second, as the latest answer showed
    double latest_answer_s{0};      // the latest request's time to its answer
    double shortest_answer_s{0};    // the shortest time to an answer yet: at most the round trip
    std::size_t take_budget{4096};  // what the terminal took of the last refresh, give or take
    // Keyboard bytes read and not yet told apart: the start of an answer, or of a key.
    std::array<char, most_held> held{};
    std::size_t held_length{0};
    double held_since{0};
};

// A fresh run on a terminal of `columns` by `rows` cells.
void reset(state& s, std::int16_t columns, std::int16_t rows);
void resize(state& s, std::int16_t columns, std::int16_t rows);

// At the first refresh with something to draw: whether the terminal is probed at all. `may_probe` tells that we run
// in a job of a shell, on a terminal whose answers reach our keyboard, with no key waiting yet.
bool unprobed(const state& s);
void begin(state& s, bool may_probe);

// What the next frame refresh may send.
struct refresh_plan {
    bool go{true};                  // false: nothing now; the refresh stays due
    std::size_t budget{no_budget};  // the cells' bytes, at most
    std::string before;             // a request that goes before the cells
    std::string after;              // a request that ends the refresh, when it sends any cells
    std::int16_t after_x{-1};       // where the request after the cells leaves the cursor, 0-based; -1: unmoved
    std::int16_t after_y{-1};
    std::int16_t before_x{-1};  // the same for the request before them
    std::int16_t before_y{-1};
};
refresh_plan plan_refresh(state& s, double now);
// Whether the request after the cells goes, when the cells took `cells` bytes.
bool after_goes(const refresh_plan& plan, std::size_t cells);

// What of the planned refresh went: `sent` of its bytes in all (the request before, the cells, the request after,
// in that order), `cells` the cells' bytes rendered, `taken_at_once` what the terminal took before it had no room.
void refresh_sent(state& s, const refresh_plan& plan, double now, std::size_t sent, std::size_t cells,
                  std::size_t taken_at_once);

// A request of the caller's own, just sent: counted like ours until its answer comes.
void note_request(state& s, const request& r);

// What to do about input waiting on the keyboard, `waiting` bytes of it unread.
enum class input_action : std::uint8_t {
    none,  // nothing to do
    key,   // a key: leave it waiting, and the run ends
    wait,  // perhaps the start of an answer: look again shortly, without reading
    read,  // read it all and take the answers in it
};
// During the run, when a poll has seen input (FIONREAD may lag behind it and tell 0).
input_action on_input(state& s, std::size_t waiting, double now);
// At the end, while answers are still awaited: `read` or `wait`, never `key`.
input_action on_input_ending(state& s, std::size_t waiting, double now);

// Bytes read from the keyboard: the answers in them are taken, anything else comes back as keys, in order. Answers
// to the caller's own requests come back as reports.
struct report {
    std::uint16_t probe;
    std::int16_t row;
    std::int16_t column;
};
struct input_split {
    std::string keys;
    int answers{0};
    std::vector<report> reports;
};
input_split take_input(state& s, std::string_view bytes, double now);

// The same from a signal handler: allocates nothing, and drops the keys (the run ends without them). The answers
// taken.
int take_answers(state& s, const char* bytes, std::size_t length, double now);

// At the end: when to stop waiting for the answers still outstanding; whether any are, or a start of one is held;
// and forgetting them once the wait is over.
double settle_deadline(const state& s, double now);
bool unsettled(const state& s);
void settled(state& s);

}  // namespace nt_console::pacing
