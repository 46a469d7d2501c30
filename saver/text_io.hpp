// The standard output stream: one character at a time, unbuffered, in text mode, with its column count.
#pragma once

namespace text_io {

// Stream start-up: the column count starts at 1.
void start();

// Writes one character; a line feed goes out as 13 10 and, like every character, advances the column count.
// Raises runtime::device_error when the write fails.
void put(char c);

// Shutdown: one line end when anything was written since the last line end. Raises runtime::device_error.
void close();

// The column count: 1 plus the characters written since the last line end of the stream itself.
int column();

}  // namespace text_io
