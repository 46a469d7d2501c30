// The terminal's answers, read off the keyboard for the pacing decisions: the glue that carries the bytes between
// the keyboard and the pacing state, which it owns.
#pragma once

#include "pacing.hpp"

namespace nt_console::posix::answers {

pacing::state& link();
void reset(std::int16_t columns, std::int16_t rows);

// The pacing decisions around a frame refresh, now, with the handled signals held while the state changes.
pacing::refresh_plan plan_refresh();
void refresh_sent(const pacing::refresh_plan& plan, std::size_t own_lead, std::size_t sent, std::size_t cells,
                  std::size_t taken_at_once);

// Looks at the input waiting now (or the bytes held), as the pacing decisions say: reads it and takes the answers in
// it when they say so.
enum class verdict : unsigned char {
    none,     // answers only, taken; or nothing
    on_hold,  // a few bytes wait, unread, that may be an answer's start
    key,      // a key waits, unread or taken among answers
};
verdict look_at_input();

// The cursor-position reports taken among the answers, oldest first, for the measurement: false when none is left.
bool next_report(pacing::report& out);

// Keys taken among answers, not yet read: served to the key read before the keyboard.
bool keys_taken();
int next_taken();

// At the end, and before a blocking key read: waits, for a bounded time, for the answers still outstanding, and takes
// them, so that none reaches the program that reads the terminal next. A key waiting alone stays unless an answer
// comes behind it.
void settle();

// The same from a signal handler, before it gives the terminal back: poll, read and the pacing decisions only, which
// allocate nothing, and no longer than the longest trip the terminal has shown. `stopping`: the run goes on after a
// stop, and the answers still out may come after it. The main thread changes the pacing state only with the handled
// signals blocked.
void settle_now(bool stopping);

}  // namespace nt_console::posix::answers
