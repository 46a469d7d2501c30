// Real terminal emulators under an X server of the test's own (Xvfb), each running the real program at 80 x 25 in
// its shell, with their screens read back mid-run and after the key: xterm's through its print-immediate action,
// bound to a key that sends the program nothing, VTE's through its own API (tests/emu/vte_run.py).
#pragma once

#include <string>
#include <vector>

namespace e2e::wide {

inline constexpr int columns = 80;
inline constexpr int rows = 25;

struct cell {
    char32_t code{U' '};  // 0: no character, the right half of a wide one
    bool black{true};     // the background is black
    bool drawn{true};     // false: nothing was drawn in the cell since the start (or an erase)
};

struct screen {
    bool scrolled{false};  // lines went into the scroll-back
    std::vector<std::vector<cell>> lines;
};

struct run_result {
    screen mid;
    screen end;
    std::string status;  // the program's exit status, as the shell saw it
    std::string failure;
};

// The X server the runs show on: started once for the test program, on the first display free. The failure is ""
// while it serves.
void start_x_server();
void stop_x_server();
std::string x_server_failure();

// What the runs need and this machine lacks, "" for none: Xvfb, and xterm and xdotool or python3 with VTE.
std::string missing_tools(bool vte);

// A line as ASCII, one character a cell: '?' for any other character and for the right half of a wide one.
std::string text_of(const std::vector<cell>& line);

// xterm in its own X client, the program in its shell. `cjk` draws ambiguous-width glyphs wide; `bytes` runs it in
// 8-bit mode with the C1 bytes printable, which in a UTF-8 locale shows each byte of a glyph as one Latin-1
// character, as Eterm does.
run_result run_xterm(bool cjk, bool bytes);

// VTE in a GTK window of tests/emu/vte_run.py: ambiguous-width glyphs `width` columns wide.
run_result run_vte(int width);

}  // namespace e2e::wide
