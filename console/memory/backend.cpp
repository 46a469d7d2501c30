// The in-memory console back-end: the console operations over a screen buffer model, with the test controls of
// memory_console.hpp.
#include "memory_console.hpp"

#include <array>
#include <deque>

namespace nt_console::memory {

namespace {
// Traced with nth 3 and times 2: calls 1 and 2 take `countdown` from 3 to 1 and pass, call 3 fails
// and leaves `remaining` at 1, call 4 fails and sets `countdown` to 0, and call 5 passes.
struct fault {
    unsigned countdown;  // calls to let through first, plus one; 0: none pending
    unsigned remaining;  // failures left once it starts; 0 with countdown reached: forever
    bool forever;
};

model::screen_buffer console{};
backend::handle answer_handle = console_handle;
bool stdout_redirected = false;
// One slot per operation, indexed by the value of `op`, so each operation has at most one fault
// pending.
std::array<fault, op_count> faults{};
std::array<std::size_t, op_count> calls{};
std::vector<entry> log;
bool journal_kept = true;
std::string out_stream;
std::string err_stream;
unsigned polls_before_key = 0;
int scripted_code = 0;
bool key_scripted = false;
// Goes ahead of the scripted key, in polls and reads alike.
std::deque<int> typed;
unsigned beep_count = 0;
bool finish_ran = false;
bool give_back_ran = false;
std::size_t calls_at_give_back = 0;  // every operation asked before the last give_back()

std::size_t all_calls() {
    std::size_t total = 0;
    for (const std::size_t n : calls) {
        total += n;
    }
    return total;
}

// Counts the call, and tells whether an injected fault makes it fail.
bool refused(op which) {
    const auto index = static_cast<std::size_t>(which);
    // Counted before the fault is looked at, so refused calls show in count() too.
    ++calls[index];
    fault& f = faults[index];
    if (f.countdown == 0) { return false; }
    if (f.countdown > 1) {
        --f.countdown;
        return false;
    }
    // `countdown` stays at 1 while the failures last; a fault that runs forever never gets back to
    // 0 here, and only fail() or reset() ends it.
    if (!f.forever && --f.remaining == 0) { f.countdown = 0; }
    return true;
}

// Hands `ok` back whether or not the journal is kept, so an operation can end by returning this
// call.
bool record(op which, bool ok, std::int16_t x = 0, std::int16_t y = 0, std::uint32_t value = 0) {
    if (journal_kept) { log.push_back(entry{which, x, y, value, ok}); }
    return ok;
}

bool on_console(backend::handle h) { return h == console_handle && !stdout_redirected; }

bool key_ready() { return !typed.empty() || (key_scripted && polls_before_key == 0); }

void put_stdout(char c) {
    const auto byte = static_cast<std::uint8_t>(c);
    if (c == '\n') {
        // The stream gets the two bytes of text mode, and the model gets the same pair as two
        // separate puts.
        if (journal_kept) { out_stream += "\r\n"; }
        if (!stdout_redirected) {
            model::put(console, '\r');
            model::put(console, '\n');
        }
        return;
    }
    if (journal_kept) { out_stream += c; }
    // The unsigned byte goes to the model: 0xDB arrives as 219, not as a negative char.
    if (!stdout_redirected) { model::put(console, byte); }
}
}  // namespace

// The state is global and outlives a test, so each variable above needs its line here; one left
// out would carry over into the next test.
void reset(std::int16_t columns, std::int16_t rows, std::uint16_t word) {
    model::reset(console, columns, rows, word);
    answer_handle = console_handle;
    stdout_redirected = false;
    faults = {};
    calls = {};
    log.clear();
    journal_kept = true;
    out_stream.clear();
    err_stream.clear();
    polls_before_key = 0;
    scripted_code = 0;
    key_scripted = false;
    typed.clear();
    beep_count = 0;
    finish_ran = false;
    give_back_ran = false;
    calls_at_give_back = 0;
}

// Changes only the answer of output_handle(). on_console() still compares with console_handle, so
// a caller that uses another handle sees its screen operations fail.
void set_output_handle(backend::handle h) { answer_handle = h; }

void redirect_stdout(bool redirected) { stdout_redirected = redirected; }

// There is one scripted key: a second call replaces one not yet read. With `polls` 2, two polls
// answer false and the third answers true.
void key_after_polls(unsigned polls, int code) {
    key_scripted = true;
    polls_before_key = polls;
    scripted_code = code;
}

void type_keys(const std::vector<int>& codes) { typed.insert(typed.end(), codes.begin(), codes.end()); }

// Replaces the operation's earlier fault, even one half used. An `nth` of 0 leaves none pending.
void fail(op which, unsigned nth, unsigned times) {
    faults[static_cast<std::size_t>(which)] = fault{nth, times, times == always};
}

unsigned beeps() { return beep_count; }

model::screen_buffer& screen() { return console; }

const model::cell& at(int x, int y) { return model::at(console, x, y); }

// One char per cell, trailing spaces included, as raw console bytes and not UTF-8.
std::string row(int y) {
    std::string text;
    for (int x = 0; x < console.columns; ++x) {
        text += static_cast<char>(at(x, y).ch);
    }
    return text;
}

std::uint16_t attribute() { return console.attribute; }

backend::coord cursor() { return console.cursor; }

backend::cursor_info cursor_record() { return console.cursor_record; }

const std::vector<entry>& journal() { return log; }

void clear_journal() { log.clear(); }

void keep_journal(bool keep) { journal_kept = keep; }

// Clearing or switching off the journal leaves these counts alone.
std::size_t count(op which) { return calls[static_cast<std::size_t>(which)]; }

const std::string& stdout_bytes() { return out_stream; }

const std::string& stderr_bytes() { return err_stream; }

bool finished() { return finish_ran; }

// The total only grows between resets, so equal totals mean no operation came after the last
// give_back(). finish() is not counted and does not disturb this.
bool given_back_last() { return give_back_ran && all_calls() == calls_at_give_back; }

}  // namespace nt_console::memory

namespace nt_console::backend {

using memory::op;

// Touches nothing, so keys and faults set up before the program starts still hold.
void start() {}

void finish() { memory::finish_ran = true; }

void give_back() {
    memory::give_back_ran = true;
    memory::calls_at_give_back = memory::all_calls();
}

handle output_handle() {
    if (memory::refused(op::output_handle)) {
        memory::record(op::output_handle, false);
        return invalid_handle;
    }
    // The journal keeps the low 32 bits of the handle; the caller gets it whole.
    memory::record(op::output_handle, true, 0, 0, static_cast<std::uint32_t>(memory::answer_handle.bits));
    return memory::answer_handle;
}

bool query_buffer(handle h, buffer_info& out) {
    // refused() stands first here and in the operations below: a call with a wrong handle is still
    // counted and still uses up a fault. On failure `out` is left as it was.
    if (memory::refused(op::query_buffer) || !memory::on_console(h)) { return memory::record(op::query_buffer, false); }
    model::describe(memory::console, out);
    return memory::record(op::query_buffer, true);
}

bool query_cursor(handle h, cursor_info& out) {
    if (memory::refused(op::query_cursor) || !memory::on_console(h)) { return memory::record(op::query_cursor, false); }
    out = memory::console.cursor_record;
    return memory::record(op::query_cursor, true);
}

bool set_cursor_info(handle h, const cursor_info& in) {
    // The model has the last word and can turn the request down as well. The journal notes the
    // visibility asked for, even on failure.
    const bool ok =
        !memory::refused(op::set_cursor_info) && memory::on_console(h) && model::set_cursor_info(memory::console, in);
    return memory::record(op::set_cursor_info, ok, 0, 0, static_cast<std::uint32_t>(in.visible));
}

bool set_position(handle h, coord at) {
    const bool ok =
        !memory::refused(op::set_position) && memory::on_console(h) && model::set_position(memory::console, at);
    return memory::record(op::set_position, ok, at.x, at.y);
}

bool set_attribute(handle h, std::uint16_t word) {
    const bool ok = !memory::refused(op::set_attribute) && memory::on_console(h);
    if (ok) { model::set_attribute(memory::console, word); }
    return memory::record(op::set_attribute, ok, 0, 0, word);
}

bool fill_attribute(handle h, std::uint16_t word, std::uint32_t count, coord start, std::uint32_t& done) {
    const bool ok = !memory::refused(op::fill_attribute) && memory::on_console(h);
    // `done` is written only on success, while the journal holds the count asked for, not the
    // cells filled.
    if (ok) { done = model::fill_attribute(memory::console, word, count, start); }
    return memory::record(op::fill_attribute, ok, start.x, start.y, count);
}

bool fill_character(handle h, char c, std::uint32_t count, coord start, std::uint32_t& done) {
    const bool ok = !memory::refused(op::fill_character) && memory::on_console(h);
    if (ok) { done = model::fill_character(memory::console, static_cast<std::uint8_t>(c), count, start); }
    return memory::record(op::fill_character, ok, start.x, start.y, count);
}

bool key_waiting() {
    memory::refused(op::key_poll);  // the poll cannot fail: a fault here is ignored, as the console would
    const bool waiting = memory::key_ready();
    // Lowered after the answer is settled, so the poll that brings it to 0 still answers false.
    // Polls answered true by typed keys do not use it up.
    if (!waiting && memory::key_scripted && memory::polls_before_key > 0) { --memory::polls_before_key; }
    return memory::record(op::key_poll, waiting);
}

int read_key() {
    // A test never waits: with nothing typed or due, the read answers -1, as a failed key read would.
    int code = -1;
    // A refused read takes nothing: the key stays for the next read.
    if (memory::refused(op::key_read)) {
        code = -1;
    } else if (!memory::typed.empty()) {
        code = memory::typed.front();
        memory::typed.pop_front();
    } else if (memory::key_scripted && memory::polls_before_key == 0) {
        code = memory::scripted_code;
        memory::key_scripted = false;
    }
    // Codes outside 0 to 255 are journalled as failed but returned unchanged; -1 is stored as
    // 4294967295.
    memory::record(op::key_read, code >= 0 && code <= 255, 0, 0, static_cast<std::uint32_t>(code));
    return code;
}

bool beep() {
    const bool ok = !memory::refused(op::beep);
    if (ok) { ++memory::beep_count; }
    return memory::record(op::beep, ok);
}

bool write_stdout(char c) {
    // Copied before the write moves the cursor, so the entry names the cell where the byte landed.
    const auto cursor = memory::console.cursor;
    if (memory::refused(op::write_stdout)) {
        return memory::record(op::write_stdout, false, cursor.x, cursor.y, static_cast<std::uint8_t>(c));
    }
    memory::put_stdout(c);
    return memory::record(op::write_stdout, true, cursor.x, cursor.y, static_cast<std::uint8_t>(c));
}

bool write_stderr(char c) {
    if (memory::refused(op::write_stderr)) {
        return memory::record(op::write_stderr, false, 0, 0, static_cast<std::uint8_t>(c));
    }
    // Goes to the stream alone: the screen model and its cursor do not change.
    memory::err_stream += c == '\n' ? std::string{"\r\n"} : std::string(1, c);
    return memory::record(op::write_stderr, true, 0, 0, static_cast<std::uint8_t>(c));
}

}  // namespace nt_console::backend
