// The console settings of the run: the output mode and code page the frames are written for, given back at the end
// or by the control handler.
#include "settings.hpp"

#include <windows.h>

namespace nt_console::settings {

namespace {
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
    auto* const out = GetStdHandle(STD_OUTPUT_HANDLE);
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

}  // namespace

void take() { take_console(); }

void give_back() {
    AcquireSRWLockExclusive(&console_lock);
    set_back();
    ReleaseSRWLockExclusive(&console_lock);
    if (handler_installed) { (void)SetConsoleCtrlHandler(ending, FALSE); }
    handler_installed = false;
}

void lock() { AcquireSRWLockExclusive(&console_lock); }

void unlock() { ReleaseSRWLockExclusive(&console_lock); }

}  // namespace nt_console::settings
