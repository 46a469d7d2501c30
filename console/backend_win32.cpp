// The Windows console back-end: each console operation is the Windows call of the same meaning, passed through
// as it is (true when the call returned nonzero). Standard output and standard error are the C runtime's streams
// in text mode, unbuffered. The one file with <windows.h> and <conio.h>.
#include "backend.hpp"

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

bool put(char c, std::FILE* stream) {
    // The runtime's text mode turns a line feed into 13 10.
    return std::fputc(static_cast<unsigned char>(c), stream) != EOF;
}
}  // namespace

void start() {
    // Each character reaches the console before the next console call, at the cursor and attribute just set.
    (void)std::setvbuf(stdout, nullptr, _IONBF, 0);
    (void)std::setvbuf(stderr, nullptr, _IONBF, 0);
    look_at_keyboard();
}

void finish() {
    // Unbuffered streams hold nothing; the console keeps what the program set.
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

bool key_waiting() { return _kbhit() != 0; }

int read_key() { return _getch(); }

bool beep() { return MessageBeep(0xFFFFFFFF) != 0; }

bool write_stdout(char c) { return put(c, stdout); }

bool write_stderr(char c) { return put(c, stderr); }

}  // namespace nt_console::backend
