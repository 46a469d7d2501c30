// Pacing by the terminal's answers, as pure decisions: the caller passes the time, the bytes sent and the bytes the
// keyboard gave, and carries the bytes these decisions ask for. No system call here, so a test plays a whole run on
// a simulated link in virtual time.
//
// A terminal answers a request once it has drawn everything sent before it, so the time to the answer shows how
// fast the link drains. Every request sent is counted until its answer comes or the run has settled; the answers are
// told from keys in the keyboard's bytes, taken whenever they come (late, twice, in the 8-bit form), and never reach
// the program that reads the terminal next nor end the run.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace nt_console::pacing {

inline constexpr std::size_t no_budget = static_cast<std::size_t>(-1);

// The wait at the end for the answers still out: no longer than this, however far the link.
inline constexpr double settle_most_s = 5.0;
// A terminal that has never answered may be this far away: the end waits for it this long after the first request,
// and so does the measurement of its glyphs.
inline constexpr double never_answered_s = 2.0;

// The frame refreshes' interval: 20 Hz. Each refresh costs the frames that renew the screen before it, and the
// terminal the drawing of a whole screen.
inline constexpr double refresh_interval_s = 0.05;
// On a paced link, where each refresh sends what the link has room for and the frames are no more than it shows, 50
// times a second in smaller pieces: a key waits behind less of them.
inline constexpr double paced_interval_s = 0.02;

// The rows of the requests, 1-based: the pacing's own from `first_tag_row` on, the caller's own above it (a report
// on the first row reads like a modified F3).
inline constexpr int first_tag_row = 8;

enum class mode : std::uint8_t {
    unprobed,  // nothing sent yet
    probing,   // the first requests are out: how far and how fast is the link?
    free,      // refreshes as the terminal takes them, the keyboard left alone
    paced,     // refreshes at the link's rate; the keyboard is read only while a probe is out
};

enum class kind : std::uint8_t {
    position,  // a cursor-position report at a cell of our choosing, CSI 6 n: answered CSI row ; column R
    measure,   // a cursor-position report of the caller's own, told by the rows its answer may land on
};

// One request sent and not yet settled.
struct request {
    kind what{kind::position};
    std::int16_t row{0};  // position: the cell its answer names, 1-based
    std::int16_t column{0};
    std::int16_t first_row{0};  // measure: the rows its answer may land on, 1-based
    std::int16_t last_row{0};
    std::uint16_t probe{0};  // measure: the caller's own number for it
    double sent{0};          // seconds
    std::size_t burst{0};    // the refresh bytes sent at once just before it
    bool measures{false};    // a probe: its burst went into a link with nothing queued, and shows the link's rate
    std::uint8_t copies{0};  // answers seen: a terminal that answers twice sends two
    double answered{0};      // when the first came
    double total{0};         // the bytes sent in all up to and with it
    double queued{0};        // the bytes thought queued on the link ahead of it when it went
};

inline constexpr std::size_t most_requests = 16;
inline constexpr std::size_t most_held = 64;   // no answer of ours is longer; a longer one is dropped whole
inline constexpr std::size_t recent_tags = 8;  // answered position requests, to know a doubled answer late

// What pacing knows of the link.
struct state {
    mode pace{mode::unprobed};
    std::int16_t columns{80};
    std::int16_t rows{25};
    std::array<request, most_requests> out{};  // sent and not settled, oldest first
    std::size_t outstanding{0};
    bool first_due{false};  // the first request goes with the next refresh, alone
    double first_sent{-1};  // when it went; -1 not yet
    bool answered{false};   // the terminal has answered at least once
    bool silent{false};     // a request is long overdue: the terminal has stopped answering, or never did
    double silent_since{0};
    bool doubles{false};        // the terminal answers every request twice
    int answers_taken{0};       // first copies of answers to our requests
    bool probe_out{false};      // a probe of the link's rate is out
    int probes_seen{0};         // answered probes, while probing
    std::size_t next_burst{0};  // the next probe's bytes, while probing
    double shortest_trip{0};    // the shortest time to an answer: about the round trip
    double longest_trip{0};     // the longest
    double last_answer{-1};     // when the latest answer came
    double stale_before{-1};    // requests sent before this were held up by a stall: their answers show no rate
    double listen_until{-1};    // after a continue: an answer sent before the stop may still come until then
    double rate{0};             // bytes a second the link takes, as the latest probe showed, net of the round trip
    double next_probe{0};       // when the next probe may go
    double free_check{5.0};     // free: the time to the next check of the link after this one
    double tokens{0};           // paced: bytes the link has room for now (below 0: a queue to drain first)
    double sent_total{0};       // the refreshes' bytes sent in all
    double drawn_total{0};      // of which the terminal has drawn at least this many: up to the latest answer's request
    double drawn_at{0};         // when that answer came
    double last_plan{-1};
    std::size_t take_budget{4096};  // what the terminal took of the last refresh, give or take
    double no_room_since{-1};       // refreshes have found the pty full since then; -1 they have not
    double no_room_taken{0};        // and what it took meanwhile
    bool rate_from_room{false};     // the rate is what a full pty took: at least that
    bool probe_ready{false};        // and the pty has drained since: a probe may go
    double room_cut_at{0};          // when the full pty cut the rate
    std::uint16_t next_tag{0};
    std::array<std::int32_t, recent_tags> recent{};  // row << 16 | column of answered position requests
    std::size_t recent_next{0};
    // Keyboard bytes read and not yet told apart: the start of an answer, or of a key.
    std::array<char, most_held> held{};
    std::size_t held_length{0};
    bool dropping_answer{false};  // the rest of an answer longer than `held` is still coming
    double held_since{0};
    double unread_since{-1};  // a few bytes wait unread: a key, or an answer's start
};

// A fresh run on a terminal of `columns` by `rows` cells.
void reset(state& s, std::int16_t columns, std::int16_t rows);
void resize(state& s, std::int16_t columns, std::int16_t rows);

// At the first refresh with something to draw: whether the terminal is probed at all. `may_probe` tells that we run
// in a job of a shell, on a terminal whose answers reach our keyboard, with no key waiting yet.
bool unprobed(const state& s);
void begin(state& s, bool may_probe);
// A probe waits to go as soon as it can: the refresh is due now, whatever the interval says.
bool probe_wanted(const state& s);
// Whether the link sets the pace of the refreshes: paced, or silent after it has answered, when the frames go on
// slowly so that what it holds drains. Such a link is refreshed every paced_interval_s in small pieces.
bool sets_pace(const state& s);
// The interval between two frame refreshes on this link, `free_s` where it does not set the pace.
double interval(const state& s, double free_s = refresh_interval_s);

// What the next frame refresh may send.
struct refresh_plan {
    bool go{true};                  // false: nothing now; the refresh stays due
    bool due_again{false};          // the refresh stays due after this one too
    std::size_t budget{no_budget};  // the cells' bytes, at most
    std::string before;             // a request that goes before the cells
    std::string after;              // a request that ends the refresh, when it sends any cells
    bool after_bare{false};         // the request after goes even with no cells: an answer is wanted now
    bool after_measures{false};     // the request after is a probe of the link's rate
    std::int16_t before_x{-1};      // where the request before the cells leaves the cursor, 0-based; -1: unmoved
    std::int16_t before_y{-1};
    std::int16_t after_x{-1};  // the same for the request after them
    std::int16_t after_y{-1};
};
refresh_plan plan_refresh(state& s, double now);
// Whether the request after the cells goes, when the cells took `cells` bytes.
bool after_goes(const refresh_plan& plan, std::size_t cells);

// What of the planned refresh went: `sent` of its bytes in all (the request before, `own_lead` bytes of the
// caller's own, the cells, the request after, in that order), `cells` the cells' bytes rendered, `taken_at_once`
// what the terminal took before it had no room.
void refresh_sent(state& s, const refresh_plan& plan, std::size_t own_lead, double now, std::size_t sent,
                  std::size_t cells, std::size_t taken_at_once);

// A request of the caller's own, just sent: counted like ours until its answer comes.
void note_request(state& s, const request& r);

// What to do about input waiting on the keyboard, `waiting` bytes of it unread.
enum class input_action : std::uint8_t {
    none,  // nothing to do
    key,   // a key: leave it waiting, and the run ends
    wait,  // perhaps an answer's start: look again shortly, without reading
    read,  // read it all and take the answers in it
};
// During the run, when a poll has seen input (FIONREAD may lag behind it and tell 0), or while bytes are held.
input_action on_input(state& s, std::size_t waiting, double now);
// At the end, while answers are still awaited: `read` or `wait`, never `key`.
input_action on_input_ending(state& s, std::size_t waiting, double now);
// Bytes are held that the next look may turn into keys or answers, with no new input.
bool holding(const state& s);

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
// The same when a signal ends the run or stops it: no longer than the longest trip the terminal has shown.
double signal_deadline(const state& s, double now);
bool unsettled(const state& s, double now);
void settled(state& s);
// The run goes on after a stop.
void resumed(state& s, double now);

}  // namespace nt_console::pacing
