// The Windows console back-end: each console operation is the Windows call of the same meaning (true when the call
// returned nonzero), except while the frames draw: from the first key poll that finds no key until one that finds a
// key, the screen buffer behind standard output is kept in memory (shadow.hpp) and the console gets what changed once
// a redraw. Standard output and standard error are the C runtime's streams in text mode, unbuffered. For the run the
// screen buffer is the classic console, one glyph per byte, and it gets its own settings back at the end
// (settings.cpp). With settings.cpp, the only files that include <windows.h>.
#include "backend.hpp"

#include "backend_win32.hpp"
#include "rest.hpp"
#include "settings.hpp"
#include "shadow.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <conio.h>
#include <cstdio>
#include <vector>
#include <windows.h>

namespace nt_console::backend {

namespace {
// The record layouts are the console's own, field for field.
static_assert(sizeof(buffer_info) == sizeof(CONSOLE_SCREEN_BUFFER_INFO));
static_assert(sizeof(cursor_info) == sizeof(CONSOLE_CURSOR_INFO));

// The portable record keeps a handle as its bits; the console's calls take it back as the pointer it was.
HANDLE native(handle h) { return reinterpret_cast<HANDLE>(h.bits); }  // NOLINT(performance-no-int-to-ptr)

COORD native(coord at) { return COORD{at.x, at.y}; }

coord ours(COORD at) { return coord{at.X, at.Y}; }

buffer_info ours(const CONSOLE_SCREEN_BUFFER_INFO& info) {
    return buffer_info{
        ours(info.dwSize), ours(info.dwCursorPosition), info.wAttributes,     info.srWindow.Left,
        info.srWindow.Top, info.srWindow.Right,         info.srWindow.Bottom, ours(info.dwMaximumWindowSize)};
}

// Wine's console starts reading the keyboard only once a program reads or peeks the console input; _kbhit alone
// never gets it there. One look that takes nothing is harmless on Windows.
void look_at_keyboard() {
    auto* const keyboard = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       nullptr, OPEN_EXISTING, 0, nullptr);
    if (keyboard == INVALID_HANDLE_VALUE) { return; }  // no console keyboard: _kbhit will say so itself
    INPUT_RECORD record{};
    DWORD seen = 0;
    (void)PeekConsoleInputW(keyboard, &record, 1, &seen);
    (void)CloseHandle(keyboard);
}

// The console draws its window itself, about 60 times a second, from its buffer; the frames reach that buffer in
// redraws from memory, 20 a second, as a POSIX terminal is refreshed: 15 frames a cell renew the window by each, and
// frames beyond those are never seen, so the key poll rests until the next redraw or a key (rest.hpp). At the
// console's own rate the frames that renew its window would take three times as much (about 0.16 of a core under
// Wine, 0.07 at 30 a second, against 0.04), for noise that looks the same.
constexpr double redraw_interval_s = 1.0 / 20;
rest::state resting{};
HANDLE console_input = INVALID_HANDLE_VALUE;  // signalled while input waits: a key ends the rest
double last_redraw = 0;

double seconds() {
    static const double tick = [] {
        LARGE_INTEGER frequency{};
        (void)QueryPerformanceFrequency(&frequency);
        return 1.0 / static_cast<double>(frequency.QuadPart);
    }();
    LARGE_INTEGER count{};
    (void)QueryPerformanceCounter(&count);
    return static_cast<double>(count.QuadPart) * tick;
}

// The cells of standard output's window, which the console draws; 80 by 25 when it has none.
std::size_t window_cells() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info) == 0) { return std::size_t{80} * 25; }
    const auto columns = static_cast<std::size_t>(info.srWindow.Right - info.srWindow.Left + 1);
    return columns * static_cast<std::size_t>(info.srWindow.Bottom - info.srWindow.Top + 1);
}

// Waits until the redraw due or a key; true at a key. Input that is no key (a key let go, the focus) stays in the
// console's input and would end every wait at once: the rest of the time goes by the clock alone.
bool rest_until_redraw() {
    const double now = seconds();
    const double due = last_redraw + redraw_interval_s;
    const int ms = rest::wait_ms(resting, now, due, redraw_interval_s, false, false);
    if (ms > 0 && (console_input == INVALID_HANDLE_VALUE ||
                   WaitForSingleObject(console_input, static_cast<DWORD>(ms)) == WAIT_OBJECT_0)) {
        if (_kbhit() != 0) { return true; }
        const double left = due - seconds();
        if (left > 0) { Sleep(static_cast<DWORD>(std::ceil(left * 1000))); }
    }
    last_redraw = now < due ? due : now;
    rest::refreshed(resting, 0, 0, rest::no_budget, false);
    return false;
}

bool put(char c, std::FILE* stream) {
    settings::lock();
    // The runtime's text mode turns a line feed into 13 10.
    const bool ok = std::fputc(static_cast<unsigned char>(c), stream) != EOF;
    settings::unlock();
    return ok;
}

// The screen buffer in memory while the frames draw; `shadowed` is the console it stands for, nullptr while the
// calls go to the console itself.
shadow::state screen{};
HANDLE shadowed = nullptr;
bool shadow_refused = false;  // the console could not be read whole: its calls go to it for the whole run
run_counts counted{};
unsigned unclocked = 0;  // key polls since the clock was last read

// Polls between two looks at the clock while the frames are not yet enough to rest: a redraw falls due on time
// however slowly the frames come, and the clock costs nothing the frames would notice.
constexpr unsigned clock_every = 256;

// The most cells one console call reads or writes: the console's own calls refuse records much larger than 64 kB.
constexpr int cells_a_call = 8000;

// The rows from `top` that fit in one call, at least one.
SHORT rows_a_call(int columns, int top, int bottom) {
    return static_cast<SHORT>(std::clamp(cells_a_call / std::max(columns, 1), 1, bottom - top + 1));
}

// Each byte as the console shows it written to standard output: the glyph of the output code page, bytes 1-31 and
// 127 among them (Wine would send those to its terminal raw from a byte cell, where ESC starts sequences of the
// terminal's own).
std::array<WCHAR, 256> glyph{};

void read_glyphs() {
    const UINT code_page = GetConsoleOutputCP();
    for (int b = 0; b < 256; ++b) {
        const char byte = static_cast<char>(b);
        if (MultiByteToWideChar(code_page, MB_USEGLYPHCHARS, &byte, 1, &glyph[static_cast<std::size_t>(b)], 1) != 1) {
            glyph[static_cast<std::size_t>(b)] = static_cast<WCHAR>(b);
        }
    }
    glyph[0] = L' ';
}

// The console's cells, record and cursor record into memory; the shadow stays off for the run when any is refused.
void begin_shadow() {
    if (shadow_refused) { return; }
    auto* const out = GetStdHandle(STD_OUTPUT_HANDLE);
    CONSOLE_SCREEN_BUFFER_INFO info{};
    CONSOLE_CURSOR_INFO cursor{};
    shadow_refused = true;
    if (GetConsoleScreenBufferInfo(out, &info) == 0 || GetConsoleCursorInfo(out, &cursor) == 0) { return; }
    const int columns = info.dwSize.X;
    std::vector<model::cell> cells;
    cells.reserve(static_cast<std::size_t>(std::max(columns, 0)) *
                  static_cast<std::size_t>(std::max<int>(info.dwSize.Y, 0)));
    std::vector<CHAR_INFO> read;
    for (int top = 0; top < info.dwSize.Y;) {
        const SHORT rows = rows_a_call(columns, top, info.dwSize.Y - 1);
        read.assign(static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows), CHAR_INFO{});
        SMALL_RECT area{0, static_cast<SHORT>(top), static_cast<SHORT>(columns - 1),
                        static_cast<SHORT>(top + rows - 1)};
        if (ReadConsoleOutputA(out, read.data(), COORD{static_cast<SHORT>(columns), rows}, COORD{0, 0}, &area) == 0) {
            return;
        }
        for (const CHAR_INFO& c : read) {
            cells.push_back(model::cell{static_cast<std::uint8_t>(c.Char.AsciiChar), 0, c.Attributes});
        }
        top += rows;
    }
    read_glyphs();
    shadow::take(screen, ours(info), cursor_info{cursor.dwSize, cursor.bVisible}, cells);
    shadowed = out;
    shadow_refused = false;
}

// The cells of a redraw, a band of rows at a time.
bool write_cells(const shadow::redraw& r) {
    const int width = r.area.right - r.area.left + 1;
    std::vector<CHAR_INFO> cells;
    for (int top = r.area.top; top <= r.area.bottom;) {
        const SHORT rows = rows_a_call(width, top, r.area.bottom);
        cells.clear();
        const auto first = static_cast<std::size_t>(top - r.area.top) * static_cast<std::size_t>(width);
        for (std::size_t i = first; i < first + static_cast<std::size_t>(width) * static_cast<std::size_t>(rows); ++i) {
            CHAR_INFO c{};
            c.Char.UnicodeChar = glyph[r.cells[i].ch];
            c.Attributes = r.cells[i].attribute;
            cells.push_back(c);
        }
        SMALL_RECT area{r.area.left, static_cast<SHORT>(top), r.area.right, static_cast<SHORT>(top + rows - 1)};
        if (WriteConsoleOutputW(shadowed, cells.data(), COORD{static_cast<SHORT>(width), rows}, COORD{0, 0}, &area) ==
            0) {
            return false;
        }
        top += rows;
    }
    return true;
}

// The console gets what changed since the last redraw: cells, cursor, attribute, cursor record. A refusal is told by
// the first call after it.
void send_redraw() {
    settings::lock();
    CONSOLE_SCREEN_BUFFER_INFO info{};
    bool ok = GetConsoleScreenBufferInfo(shadowed, &info) != 0;
    if (ok) { shadow::look(screen, ours(info)); }
    const shadow::redraw r = shadow::next_redraw(screen);
    ok = ok && (r.area.empty() || write_cells(r));
    ok = ok && (!r.cursor || SetConsoleCursorPosition(shadowed, native(screen.screen.cursor)) != 0);
    ok = ok && (!r.attribute || SetConsoleTextAttribute(shadowed, screen.screen.attribute) != 0);
    if (ok && r.record) {
        const CONSOLE_CURSOR_INFO record{screen.screen.cursor_record.size, screen.screen.cursor_record.visible};
        ok = SetConsoleCursorInfo(shadowed, &record) != 0;
    }
    settings::unlock();
    if (!ok) { shadow::refused(screen); }
    ++counted.redraws;
    counted.rewritten += r.rewritten;
}

// The console itself again, with everything the frames wrote.
void end_shadow() {
    if (shadowed == nullptr) { return; }
    send_redraw();
    shadowed = nullptr;
}

// True when `h` is answered from memory; another handle gets the console as the frames left it.
bool in_memory(handle h) {
    if (shadowed == nullptr) { return false; }
    if (native(h) == shadowed) { return true; }
    end_shadow();
    return false;
}

// In memory, at every clock_every-th poll or once the frames are enough: a redraw when one is due, then the rest
// until the next, then one look at the keyboard. True at a key, with the console itself again.
bool redraw_and_rest() {
    unclocked = 0;
    if (resting.frames < resting.limit && seconds() < last_redraw + redraw_interval_s) { return false; }
    send_redraw();
    counted.rests += resting.frames >= resting.limit ? 1U : 0U;
    const bool key = rest_until_redraw() || _kbhit() != 0;
    if (key) { shadowed = nullptr; }  // the redraw above sent everything
    return key;
}
}  // namespace

void start() {
    // Each character reaches the console before the next console call, at the cursor and attribute just set.
    (void)std::setvbuf(stdout, nullptr, _IONBF, 0);
    (void)std::setvbuf(stderr, nullptr, _IONBF, 0);
    settings::take();
    look_at_keyboard();
    console_input = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    rest::reset(resting, window_cells());
    last_redraw = seconds();
}

void finish() {
    end_shadow();  // unbuffered streams hold nothing; the console keeps what the program set
    if (console_input != INVALID_HANDLE_VALUE) { (void)CloseHandle(console_input); }
    console_input = INVALID_HANDLE_VALUE;
}

void give_back() {
    end_shadow();
    settings::give_back();
}

void stay_awake(bool awake) { resting.awake = awake; }

run_counts counts() { return counted; }

handle output_handle() { return handle{reinterpret_cast<std::uintptr_t>(GetStdHandle(STD_OUTPUT_HANDLE))}; }

bool query_buffer(handle h, buffer_info& out) {
    if (in_memory(h)) {
        if (shadow::take_failure(screen)) { return false; }
        shadow::describe(screen, out);
        return true;
    }
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (GetConsoleScreenBufferInfo(native(h), &info) == 0) { return false; }
    out = ours(info);
    return true;
}

bool query_cursor(handle h, cursor_info& out) {
    if (in_memory(h)) {
        out = screen.screen.cursor_record;
        return !shadow::take_failure(screen);
    }
    CONSOLE_CURSOR_INFO info{};
    if (GetConsoleCursorInfo(native(h), &info) == 0) { return false; }
    out.size = info.dwSize;
    out.visible = info.bVisible;
    return true;
}

bool set_cursor_info(handle h, const cursor_info& in) {
    if (in_memory(h)) { return !shadow::take_failure(screen) && shadow::set_cursor_info(screen, in); }
    const CONSOLE_CURSOR_INFO info{in.size, in.visible};
    return SetConsoleCursorInfo(native(h), &info) != 0;
}

bool set_position(handle h, coord at) {
    if (in_memory(h)) { return !shadow::take_failure(screen) && shadow::set_position(screen, at); }
    return SetConsoleCursorPosition(native(h), native(at)) != 0;
}

bool set_attribute(handle h, std::uint16_t word) {
    if (in_memory(h)) {
        if (shadow::take_failure(screen)) { return false; }
        shadow::set_attribute(screen, word);
        return true;
    }
    return SetConsoleTextAttribute(native(h), word) != 0;
}

bool fill_attribute(handle h, std::uint16_t word, std::uint32_t count, coord start, std::uint32_t& done) {
    if (in_memory(h)) {
        done = 0;
        if (shadow::take_failure(screen)) { return false; }
        done = shadow::fill_attribute(screen, word, count, start);
        return true;
    }
    DWORD written = 0;
    const BOOL ok = FillConsoleOutputAttribute(native(h), word, count, native(start), &written);
    done = written;
    return ok != 0;
}

bool fill_character(handle h, char c, std::uint32_t count, coord start, std::uint32_t& done) {
    if (in_memory(h)) {
        done = 0;
        if (shadow::take_failure(screen)) { return false; }
        done = shadow::fill_character(screen, static_cast<std::uint8_t>(c), count, start);
        return true;
    }
    DWORD written = 0;
    const BOOL ok = FillConsoleOutputCharacterA(native(h), c, count, native(start), &written);
    done = written;
    return ok != 0;
}

bool key_waiting() {
    ++counted.polls;
    if (shadowed != nullptr) {
        // In memory no console call is made between two looks: the frames cost the loop alone.
        if (!rest::frame(resting) && ++unclocked < clock_every) { return false; }
        return redraw_and_rest();
    }
    if (_kbhit() != 0) { return true; }
    begin_shadow();
    return shadowed == nullptr && rest::frame(resting) && rest_until_redraw();
}

int read_key() {
    end_shadow();
    return _getch();
}

bool beep() { return MessageBeep(0xFFFFFFFF) != 0; }

bool write_stdout(char c) {
    if (shadowed != nullptr) {
        if (shadow::take_failure(screen)) { return false; }
        if (shadow::put(screen, static_cast<std::uint8_t>(c))) { return true; }
        send_redraw();  // BEL sounds with the screen as it is, and changes nothing on it
    }
    return put(c, stdout);
}

bool write_stderr(char c) {
    end_shadow();
    return put(c, stderr);
}

}  // namespace nt_console::backend
