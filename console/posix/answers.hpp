// The terminal's answers, read off the keyboard for the pacing decisions: the glue that carries the bytes between
// the keyboard and the pacing state, which it owns.
#pragma once

#include "pacing.hpp"

namespace nt_console::posix::answers {

pacing::state& link();
void reset();

// Whether input now may hold answers and is to be read.
bool listening();

// Reads what the keyboard has and takes the answers in it; anything else is a key, taken too. True when keys came
// among them.
bool take();

// Keys taken among answers, not yet read: served to the key read before the keyboard.
bool keys_taken();
int next_taken();

// At the end, and before a blocking key read: waits, for a bounded time, for the answers still outstanding, and takes
// them, so that none reaches the program that reads the terminal next. Before the terminal has answered at all,
// only until it counts as mute, and a key waiting there stays unless an answer comes behind it.
void settle();

}  // namespace nt_console::posix::answers
