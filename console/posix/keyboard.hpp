// The keyboard: the controlling terminal (or the descriptor attach() named, or standard input), polled without
// being read while no answer is expected. A watcher thread sleeps in a wait on it and raises a flag when input
// comes, so that the key poll makes no system call while nothing waits.
#pragma once

#include <cstddef>
#include <string>

namespace nt_console::posix::keyboard {

// Opens the keyboard: `attached` when it is a descriptor (attach()), else /dev/tty, else a terminal on standard
// input. fd() is -1 when there is none.
void open(int attached);
void close();
int fd();

// The watcher. Its flag starts raised, for a key typed before the start.
void start_watcher();
void stop_watcher();
bool watching();
bool flagged();
// Input waits and stays: the flag goes up whether or not the watcher has seen it yet.
void flag();
// Nothing waits (any more): lowers the flag and arms the watcher again.
void watch_again();

enum class input : unsigned char { none, waiting, gone };
// One poll() that does not wait: whether input waits, or the terminal hung up.
input poll_now();
// Waits at most `ms` for input; false when none came (or the keyboard is gone).
bool wait_for_input(int ms);
// The frame loop's rest: one wait of at most `ms` for input. True when input came or the terminal hung up; false
// when the time ran out or a signal's handler ran, whose change the loop then looks at. With `keyboard` false it
// waits for the time alone: bytes already waiting would end a wait on the keyboard at once.
bool rest(int ms, bool keyboard);
// The bytes waiting to be read, by FIONREAD; 0 when that cannot be told.
std::size_t bytes_waiting();
// Reads what is waiting (by FIONREAD) and appends it to `into`; the number of bytes read.
std::size_t read_waiting(std::string& into);
// One byte, by one read() so nothing beyond the keystroke leaves the terminal's queue; with `timed`, waiting at most
// the key decoder's sequence time-out. -1 when none comes, or when there is no keyboard or it is gone.
int byte(bool timed);
// The terminal has gone away: a read found its end, or a poll its hang-up.
bool gone();
void note_gone();

}  // namespace nt_console::posix::keyboard
