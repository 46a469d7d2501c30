// What the console layer needs of a console: one free function per console operation, defined by exactly one
// back-end, chosen at link time. Each answers like the Windows call it stands for: true is success.
#pragma once

#include <cstdint>

namespace nt_console::backend {

// A console handle; all bits set is the invalid-handle value.
struct handle {
    std::uintptr_t bits;
    friend bool operator==(handle, handle) = default;
};
inline constexpr handle invalid_handle{~std::uintptr_t{0}};

struct coord {
    std::int16_t x;
    std::int16_t y;
    friend bool operator==(coord, coord) = default;
};

// The console's screen-buffer information record, field for field.
struct buffer_info {
    coord size;  // the whole buffer, columns and rows, not the window
    coord cursor;
    std::uint16_t attribute;
    std::int16_t left, top, right, bottom;  // window edges, inclusive
    coord maximum_window;
};

// The console's cursor record: size as the share of the cell it fills, visibility flag (1 shown).
struct cursor_info {
    std::uint32_t size;
    std::int32_t visible;
};

// Prepares the back-end; called once by the module start-up before anything else reaches the console.
void start();

// Releases what start() took for the back-end's own needs: sends what is still unsent and gives the terminal its
// previous mode back. Leaves what the program set (cursor, colours, contents). Safe to call more than once.
void finish();

// Gives the console back the settings start() changed for the run, once its last byte is written: run control calls
// it last, after the failure report too. Safe to call more than once.
void give_back();

handle output_handle();                                 // invalid_handle when there is none
bool query_buffer(handle h, buffer_info& out);          // fills size, cursor, attribute, window
bool query_cursor(handle h, cursor_info& out);          // fills size and visibility flag
bool set_cursor_info(handle h, const cursor_info& in);  // size 1..100, flag nonzero shows
bool set_position(handle h, coord at);                  // fails outside the buffer
bool set_attribute(handle h, std::uint16_t word);       // for what is written from now on
bool fill_attribute(handle h, std::uint16_t word, std::uint32_t count, coord start, std::uint32_t& done);
bool fill_character(handle h, char c, std::uint32_t count, coord start, std::uint32_t& done);
bool key_waiting();         // looks only: the key stays for the next reader
int read_key();             // waits for one keystroke, takes it, returns its code; outside 0..255 on failure
bool beep();                // the system's simple beep, without waiting for it to end
bool write_stdout(char c);  // one byte of standard output, in text mode (a line feed goes out as 13 10)
bool write_stderr(char c);  // one byte of standard error, in text mode

}  // namespace nt_console::backend
