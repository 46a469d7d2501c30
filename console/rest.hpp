// When the frame loop rests: the console's key poll waits, until the next refresh is due or a key comes, once the
// frames since the terminal last showed the screen are enough to renew every cell of it, or, on a paced link, as
// many as the next refresh can show. Frames beyond those would never be seen. Pure decisions over a record: the
// back-end passes the time and carries out the wait, so a test plays them in virtual time.
#pragma once

#include <cstddef>
#include <cstdint>

namespace nt_console::rest {

// Frames per cell between two refreshes. The saver's frame writes a given cell of its 80 x 25 about once in 2 140
// (9 frames in 10 write one of the 2 000 cells, and the first row and column get half shares): after 15 frames per
// cell an ordinary cell goes a whole refresh unrewritten about once in 1.2 million, a cell of the first row or column
// once in 1 100, and of all the cells the frames reach, 6 in 100 000 do. 10 would leave 6 in 10 000.
inline constexpr std::uint32_t frames_per_cell = 15;

// While bytes wait unread that may be an answer's start, the rest is by the time alone, and the poll looks again
// this often: a key among them, or the rest of the answer, is seen within this time.
inline constexpr int unread_look_ms = 5;

// A refresh wanted at once (a probe, a repaint) that the link did not take yet is tried again this soon.
inline constexpr double urgent_retry_s = 0.001;

struct state {
    std::uint64_t frames{0};  // key polls since the last refresh the terminal saw
    std::uint64_t limit{0};   // frames after which the poll may rest: `enough`, or fewer on a paced link
    std::uint64_t enough{0};  // frames_per_cell for each cell of the screen
    double last_try{-1e300};  // when a refresh was last tried, whether or not the link took it
    bool awake{false};        // never rest, set before reset(): the benchmarks that measure what the loop makes
};

// A fresh run on a screen of `cells`.
void reset(state& s, std::size_t cells);
// The screen now has `cells`.
void resize(state& s, std::size_t cells);

// One frame more (one key poll): true once the frames are enough for the poll to rest.
inline bool frame(state& s) { return ++s.frames >= s.limit; }

// A refresh is tried at `now`, for the frames: when the link takes nothing, the next try is an interval later.
void tried(state& s, double now);

inline constexpr std::size_t no_budget = static_cast<std::size_t>(-1);

// A refresh went: the terminal has seen the frames. `shown` cells went out in `bytes` bytes, of the `budget` it could
// send (no_budget: no limit; `bytes` reaches it when the budget, or the terminal's room, ran out and written cells
// stayed for later); `paced` tells that the link sets the pace.
void refreshed(state& s, std::size_t shown, std::size_t bytes, std::size_t budget, bool paced);

// How long the key poll may wait now, in whole milliseconds, rounded up: 0 while the frames are not enough;
// otherwise until the refresh due at `due`, or, when that has passed and the link took nothing, the next try an
// `interval` (between two refreshes) after the last. With `urgent` (a probe or a repaint wants the refresh at once)
// only until urgent_retry_s after the last try, and with `unread` bytes waiting at most unread_look_ms; never more
// than an interval.
int wait_ms(const state& s, double now, double due, double interval, bool urgent, bool unread);

}  // namespace nt_console::rest
