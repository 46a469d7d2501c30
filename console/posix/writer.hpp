// Bytes to the terminal behind standard output: in whole elements (an escape sequence, a character), with the
// handled signals blocked while they leave, and for frame refreshes through a non-blocking description of our own,
// so that a refresh takes only the room the terminal has. The rest of an element a short write cut is carried and
// goes first next time, so the terminal never sees a sequence or a character cut.
#pragma once

#include <cstddef>

namespace nt_console::posix::writer {

// Standard output, or the descriptor attach() named. Set before start().
void aim(int fd);
int output();

// Opens the description of our own, when one of the same terminal can be had, and forgets any carried rest;
// close() gives it up.
void open();
void close();

// Writes everything to `fd`, in chunks of whole elements written with the handled signals blocked; between chunks
// it waits for room with the signals let in, so an interrupt still ends the run when the terminal has stopped
// reading. False when the write failed (a pipe whose reader has gone fails it, as on Windows, instead of SIGPIPE).
bool send(int fd, const char* bytes, std::size_t length);

// One refresh's bytes: as much as the terminal takes now. On our own description it stops where the room ends; on
// the shared one it waits for room, watching `keyboard` too, and stops at a key after a whole element.
// `taken_at_once` gets the bytes written before the first wait or lack of room. Returns the bytes sent, a carried
// rest counted as sent; `ok` false when the terminal is gone.
std::size_t send_refresh(const char* bytes, std::size_t length, int keyboard, std::size_t& taken_at_once, bool& ok);

// Everything, as send() to standard output writes it, but what the terminal has room for now in one write on our
// own description: a closing that fits reaches the terminal at once, in one piece. False when the write failed.
bool send_whole(const char* bytes, std::size_t length);
// The carried rest, sent whole, waiting for room: before any other byte reaches the terminal.
bool send_carried();

// The same from a signal handler, with write() only.
void send_carried_now();

// From a signal handler, with write() only: CAN, which ends any sequence or character in progress in the terminal.
// Ctrl+C makes the terminal driver drop what the terminal has not read yet, which may leave one begun; the shell's
// next bytes then read as text again. Only on a terminal, and only when it has room now.
void end_cut_now();

}  // namespace nt_console::posix::writer
