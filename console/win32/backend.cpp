// The Windows console back-end: each console operation is the Windows call of the same meaning, passed through
// as it is (true when the call returned nonzero). Standard output and standard error are the C runtime's streams
// in text mode, unbuffered. For the run the screen buffer is the classic console, one glyph per byte, and it gets
// its own settings back at the end. The one file with <windows.h> and <conio.h>.
#include "backend.hpp"

#include "rest.hpp"

#include <cmath>
#include <conio.h>
#include <cstdio>
#include <windows.h>

namespace nt_console::backend {

namespace {
// The record layouts are the console's own, field for field.
static_assert(sizeof(buffer_info) == sizeof(CONSOLE_SCREEN_BUFFER_INFO));
static_assert(sizeof(cursor_info) == sizeof(CONSOLE_CURSOR_INFO));

HANDLE native(handle h) { return reinterpret_cast<HANDLE>(h.bits); }

COORD native(coord at) { return COORD{at.x, at.y}; }

coord ours(COORD at) { return coord{at.X, at.Y}; }

// Wine's console starts reading the keyboard only once a program reads or peeks the console input; _kbhit alone
// never gets it there. One look that takes nothing is harmless on Windows.
void look_at_keyboard() {
    const HANDLE keyboard = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                        nullptr, OPEN_EXISTING, 0, nullptr);
    if (keyboard == INVALID_HANDLE_VALUE) { return; }  // no console keyboard: _kbhit will say so itself
    INPUT_RECORD record{};
    DWORD seen = 0;
    (void)PeekConsoleInputW(keyboard, &record, 1, &seen);
    (void)CloseHandle(keyboard);
}

// The frames write every byte 0-255 and rely on the console showing each as one glyph of the output code page.
// The screen buffer's output mode and the console's output code page are shared with every process attached to it
// and inherited from the parent, which may have left virtual-terminal processing on (ESC and what follows becomes a
// control sequence, and the console may answer one as typed input) or a code page whose characters take several
// bytes. The run sets the classic mode, and code page 437 in place of a multi-byte one; single-byte pages stay.
constexpr DWORD run_mode = ENABLE_PROCESSED_OUTPUT | ENABLE_WRAP_AT_EOL_OUTPUT;
constexpr UINT run_code_page = 437;

// What start() changed, for give_back() or the control handler to set back. The lock keeps the writes and the
// setting back apart: no byte starts after it, and none is cut in two by it.
SRWLOCK console_lock = SRWLOCK_INIT;
HANDLE changed_buffer = nullptr;  // standard output's screen buffer, when its mode was changed
DWORD saved_mode = 0;
UINT saved_code_page = 0;  // 0: the code page was not changed
bool handler_installed = false;

bool multi_byte(UINT code_page) {
    if (code_page == CP_UTF8) { return true; }
    CPINFO info{};
    return GetCPInfo(code_page, &info) != 0 && info.MaxCharSize > 1;
}

// Under the lock.
void set_back() {
    if (saved_code_page != 0) { (void)SetConsoleOutputCP(saved_code_page); }
    saved_code_page = 0;
    if (changed_buffer != nullptr) { (void)SetConsoleMode(changed_buffer, saved_mode); }
    changed_buffer = nullptr;
}

// Ctrl+C, Ctrl+Break and closing the window end the process through the system's default handling, which runs
// after this handler returns FALSE: neither the closing nor the shutdown runs. The console gets its settings back
// first, and the lock stays taken, so no write starts in the moment the process has left.
BOOL WINAPI ending(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) { return FALSE; }
    AcquireSRWLockExclusive(&console_lock);
    set_back();
    return FALSE;
}

// Standard output's screen buffer in the run's mode and a single-byte code page. Only on a console; a call that
// fails leaves its setting as it was.
void take_console() {
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (out == nullptr || out == INVALID_HANDLE_VALUE || GetConsoleMode(out, &mode) == 0) { return; }
    handler_installed = SetConsoleCtrlHandler(ending, TRUE) != 0;  // first: from the first change, it sets back
    AcquireSRWLockExclusive(&console_lock);
    if (mode != run_mode && SetConsoleMode(out, run_mode) != 0) {
        changed_buffer = out;
        saved_mode = mode;
    }
    const UINT code_page = GetConsoleOutputCP();
    if (code_page != 0 && multi_byte(code_page) && SetConsoleOutputCP(run_code_page) != 0) {
        saved_code_page = code_page;
    }
    const bool changed = changed_buffer != nullptr || saved_code_page != 0;
    ReleaseSRWLockExclusive(&console_lock);
    if (!changed && handler_installed) {
        (void)SetConsoleCtrlHandler(ending, FALSE);  // nothing to set back: the default handling alone, as ever
        handler_installed = false;
    }
}

// The console draws its window itself, about 60 times a second: frames beyond those that renew every cell of it
// between two redraws are never seen, and the key poll rests until the next redraw or a key (rest.hpp).
constexpr double redraw_interval_s = 1.0 / 60;
rest::state resting{};
HANDLE console_input = INVALID_HANDLE_VALUE;  // signalled while input waits: a key ends the rest
double last_redraw = 0;

double seconds() {
    LARGE_INTEGER count{};
    LARGE_INTEGER frequency{};
    (void)QueryPerformanceCounter(&count);
    (void)QueryPerformanceFrequency(&frequency);
    return static_cast<double>(count.QuadPart) / static_cast<double>(frequency.QuadPart);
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
    AcquireSRWLockExclusive(&console_lock);
    // The runtime's text mode turns a line feed into 13 10.
    const bool ok = std::fputc(static_cast<unsigned char>(c), stream) != EOF;
    ReleaseSRWLockExclusive(&console_lock);
    return ok;
}
}  // namespace

void start() {
    // Each character reaches the console before the next console call, at the cursor and attribute just set.
    (void)std::setvbuf(stdout, nullptr, _IONBF, 0);
    (void)std::setvbuf(stderr, nullptr, _IONBF, 0);
    take_console();
    look_at_keyboard();
    console_input = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    rest::reset(resting, window_cells());
    last_redraw = seconds();
}

void finish() {
    // Unbuffered streams hold nothing; the console keeps what the program set.
    if (console_input != INVALID_HANDLE_VALUE) { (void)CloseHandle(console_input); }
    console_input = INVALID_HANDLE_VALUE;
}

void give_back() {
    AcquireSRWLockExclusive(&console_lock);
    set_back();
    ReleaseSRWLockExclusive(&console_lock);
    if (handler_installed) { (void)SetConsoleCtrlHandler(ending, FALSE); }
    handler_installed = false;
}

handle output_handle() { return handle{reinterpret_cast<std::uintptr_t>(GetStdHandle(STD_OUTPUT_HANDLE))}; }

bool query_buffer(handle h, buffer_info& out) {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (GetConsoleScreenBufferInfo(native(h), &info) == 0) { return false; }
    out.size = ours(info.dwSize);
    out.cursor = ours(info.dwCursorPosition);
    out.attribute = info.wAttributes;
    out.left = info.srWindow.Left;
    out.top = info.srWindow.Top;
    out.right = info.srWindow.Right;
    out.bottom = info.srWindow.Bottom;
    out.maximum_window = ours(info.dwMaximumWindowSize);
    return true;
}

bool query_cursor(handle h, cursor_info& out) {
    CONSOLE_CURSOR_INFO info{};
    if (GetConsoleCursorInfo(native(h), &info) == 0) { return false; }
    out.size = info.dwSize;
    out.visible = info.bVisible;
    return true;
}

bool set_cursor_info(handle h, const cursor_info& in) {
    const CONSOLE_CURSOR_INFO info{in.size, in.visible};
    return SetConsoleCursorInfo(native(h), &info) != 0;
}

bool set_position(handle h, coord at) { return SetConsoleCursorPosition(native(h), native(at)) != 0; }

bool set_attribute(handle h, std::uint16_t word) { return SetConsoleTextAttribute(native(h), word) != 0; }

bool fill_attribute(handle h, std::uint16_t word, std::uint32_t count, coord start, std::uint32_t& done) {
    DWORD written = 0;
    const BOOL ok = FillConsoleOutputAttribute(native(h), word, count, native(start), &written);
    done = written;
    return ok != 0;
}

bool fill_character(handle h, char c, std::uint32_t count, coord start, std::uint32_t& done) {
    DWORD written = 0;
    const BOOL ok = FillConsoleOutputCharacterA(native(h), c, count, native(start), &written);
    done = written;
    return ok != 0;
}

bool key_waiting() {
    if (_kbhit() != 0) { return true; }
    return rest::frame(resting) && rest_until_redraw();
}

int read_key() { return _getch(); }

bool beep() { return MessageBeep(0xFFFFFFFF) != 0; }

bool write_stdout(char c) { return put(c, stdout); }

bool write_stderr(char c) { return put(c, stderr); }

}  // namespace nt_console::backend
