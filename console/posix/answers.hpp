// The terminal's answers, read off the keyboard for the pacing decisions: the glue that carries the bytes between
// the keyboard and the pacing state, which it owns.
#pragma once

#include "pacing.hpp"

namespace nt_console::posix::answers {

pacing::state& link();
void reset(std::int16_t columns, std::int16_t rows);

// What to do about input waiting now, as the pacing decisions say; reads it and takes the answers in it when they
// say so. True when a key waits: unread, or taken among answers.
bool key_among_input();

// Keys taken among answers, not yet read: served to the key read before the keyboard.
bool keys_taken();
int next_taken();

// At the end, and before a blocking key read: waits, for a bounded time, for the answers still outstanding, and takes
// them, so that none reaches the program that reads the terminal next. A key waiting alone stays unless an answer
// comes behind it.
void settle();

}  // namespace nt_console::posix::answers
