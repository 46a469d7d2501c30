// The in-memory console that tests link in place of a platform back-end: a screen buffer model with scripted keys,
// injectable faults, a journal of console operations, and the bytes of standard output and standard error.
#pragma once

#include "backend.hpp"
#include "screen_model.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace nt_console::memory {

enum class op : std::uint8_t {
    output_handle,
    query_buffer,
    query_cursor,
    set_cursor_info,
    set_position,
    set_attribute,
    fill_attribute,
    fill_character,
    key_poll,
    key_read,
    beep,
    write_stdout,
    write_stderr,
};
inline constexpr std::size_t op_count = 13;

// One console operation as it was asked: position for set_position and the fills, the cursor cell where a
// standard-output byte landed; the attribute word, byte, count or flag in `value`; whether it succeeded.
struct entry {
    op what;
    std::int16_t x;
    std::int16_t y;
    std::uint32_t value;
    bool ok;
};

// The handle the memory console answers to; operations given another handle fail.
inline constexpr backend::handle console_handle{7};

// `times` for a fault that never stops.
inline constexpr unsigned always = 0;

// A fresh console of `columns` by `rows`: cells spaces in 0x07, current attribute `word`, cursor (0, 0), cursor
// size 25 and shown; no key waiting, no fault, empty journal and streams, standard output on the console.
void reset(std::int16_t columns = 80, std::int16_t rows = 25, std::uint16_t word = 0x07);

// What the output-handle operation answers from now on (console_handle after reset).
void set_output_handle(backend::handle h);

// Standard output redirected away from the console: every screen-buffer operation fails, and bytes written to
// standard output go to the stream only.
void redirect_stdout(bool redirected);

// A keystroke with code `code` becomes available once `polls` key polls have answered false (0: before the first);
// the key read takes it after the typed ones.
void key_after_polls(unsigned polls, int code = 'q');

// Results that the key read returns from now on, one per call, in order, before the scripted key: a character's
// code, or 0 then an extended code, or any raw value (224, -1, 300) to try get_key's own rules. While any waits the
// key poll answers true; with none, the key read fails with -1 at once instead of waiting.
void type_keys(const std::vector<int>& codes);

// The `nth` call of `which` from now fails, and so do the `times - 1` calls after it (`always`: every call on).
void fail(op which, unsigned nth = 1, unsigned times = 1);

// Beeps the beep operation has made; a failed beep is not counted.
unsigned beeps();

model::screen_buffer& screen();
const model::cell& at(int x, int y);
std::string row(int y);  // the characters of row y
std::uint16_t attribute();
backend::coord cursor();
backend::cursor_info cursor_record();
const std::vector<entry>& journal();
void clear_journal();
void keep_journal(bool keep);       // false: no journal and no stream bytes (long runs); reset: true
std::size_t count(op which);        // calls made since reset, failed ones included
const std::string& stdout_bytes();  // what reached standard output, line feeds as 13 10
const std::string& stderr_bytes();  // what reached standard error, line feeds as 13 10
bool finished();                    // the back-end's finish() has run since reset
bool given_back_last();             // give_back() has run since reset, and no operation was asked after it

}  // namespace nt_console::memory
