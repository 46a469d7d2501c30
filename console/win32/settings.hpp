// The console settings the run changes, the handler that gives them back when Ctrl+C, Ctrl+Break or closing the
// window ends it, and the lock that keeps every console write apart from that.
#pragma once

namespace nt_console::settings {

// Standard output's screen buffer in the classic mode and a single-byte output code page, when it is a console.
void take();

// The settings take() changed back as they were, and the handler gone. Safe to call more than once.
void give_back();

// Around every write to the console: once the handler has set the console back, no write starts.
void lock();
void unlock();

}  // namespace nt_console::settings
