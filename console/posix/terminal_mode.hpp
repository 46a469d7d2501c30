// The terminal mode the run needs, and the signal handlers that give it back: an ending signal restores it and takes
// the default action, a stop restores it and stops, a continue sets it again. Only async-signal-safe calls in the
// handlers.
#pragma once

namespace nt_console::posix::terminal_mode {

// Before the mode changes: from then on an ending signal restores it. uninstall() puts the previous actions back.
void install_handlers();
void uninstall_handlers();

// Saves the mode of the keyboard `fd` and sets the run's: every key at once, unechoed; Enter as 13, Ctrl+S and
// Ctrl+Q as keys; Ctrl+\ and Ctrl+Z as keys 28 and 26, as on the Windows console. ISIG stays: Ctrl+C still
// interrupts. Nothing when `fd` is no terminal.
void take(int fd);

// Gives the saved mode back for good: no signal after it sets the run's mode again.
void give_back();

// Set by SIGWINCH and after a stop: the buffer size is to be asked afresh. take_size_change() reads and clears it;
// want_size() raises it again.
bool take_size_change();
void want_size();

// Set after a stop: the terminal may show anything, so the next refresh repaints it all.
bool repaint_pending();
bool take_repaint();

}  // namespace nt_console::posix::terminal_mode
