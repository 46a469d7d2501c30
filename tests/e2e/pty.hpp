// End-to-end helpers: the real program on a pty of our own, driven from the master side, and checks of the bytes
// it sent to the terminal.
#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <string>
#include <sys/types.h>
#include <termios.h>
#include <vector>

namespace e2e::pty {

// The closing banner's four rows, as the saver writes them from column 0.
inline constexpr std::array<const char*, 4> banner_lines{
    "***********************************************",
    "*   Written for orvexss users, 2026           *",
    "*           Orvex screen saver                *",
    "***********************************************",
};

struct options {
    int columns{80};
    int rows{25};
    bool ignore_hangup{false};  // the child starts with SIGHUP ignored, as under nohup
    // The child runs as a job of a shell that leaves its stops alone: in a process group of its own, the terminal's
    // foreground one, under a session leader that only waits for it and ends as it ended. A stop signal then stops
    // it, where a session leader's or its own group's would be discarded (an orphaned group is never stopped).
    bool as_a_job{false};
    // Changes to the child's environment, in order: "NAME=value" sets, a bare "NAME" unsets.
    std::vector<std::string> environment;
};

// A child in a new session whose controlling terminal is the pty's slave, on its standard input, output and error.
struct session {
    pid_t pid{-1};  // the child; as a job, the session leader that waits for it
    pid_t job{-1};  // as a job, the program itself; else the child
    int master{-1};
    int slave{-1};       // the test's own descriptor of the slave: its mode can be read after the child is gone
    termios before{};    // the slave's mode before the child ran
    std::string output;  // every byte the child sent to the terminal, in order
    bool exited{false};
    int status{0};  // waitpid's status, once exited
    // Set by wait_exit when the terminal still got bytes two seconds after the child had ended: the processes that
    // then held it, one /proc stat line each.
    std::string left_writing;
};

// A fresh pty of the given size, both ends closed on exec (POSIX calls only: no openpty()); false when none opens.
bool open_pty(int& master, int& slave, int columns, int rows);

// Starts argv (argv[0] a path; no PATH search) on a fresh pty of the given size.
session start(const std::vector<std::string>& argv, const options& how = {});

// Reads what the child sends for `time`.
void pump(session& s, std::chrono::microseconds time);

// Reads what the child sends until `ready` holds or `timeout` passes; false on the time-out.
bool pump_until(session& s, const std::function<bool()>& ready, std::chrono::milliseconds timeout);

// Bytes typed at the terminal.
void type(const session& s, const std::string& keys);

// The terminal's new size; the kernel tells the foreground process group with SIGWINCH.
void resize(const session& s, int columns, int rows);

// Waits for the child to end, reading its output meanwhile, then reads what is left. False on the time-out, and
// when the terminal still gets bytes two seconds after the child ended (`left_writing` then says who holds it).
bool wait_exit(session& s, std::chrono::milliseconds timeout);

// The terminal goes away: the master side closes, the slave hangs up (the test's slave descriptor too).
void close_master(session& s);

// Kills the child if it is still there (its pid only), reaps it, closes the descriptors.
void end(session& s);

// The slave's mode now.
termios mode(const session& s);

// The fields a program can change; equal when the terminal is as usable as before.
bool same_mode(const termios& a, const termios& b);

// CPU time the process has used so far, in clock ticks; -1 when it is gone (or there is no /proc like Linux's).
long cpu_ticks(pid_t pid);

// Empty when `bytes` is a sequence of whole elements: CSI sequences, printable ASCII, CR, LF, CAN (which a signal's
// handler sends last: it ends whatever the terminal driver's drop cut), and well-formed UTF-8 characters, with
// nothing cut at the end; otherwise what is wrong and where.
std::string whole_elements(const std::string& bytes);

// A terminal grid of a fixed size fed with VT bytes (CUP, CUF, CUB, CR, LF, SGR ignored, UTF-8 glyphs), which
// notes every byte that would draw outside it or let the terminal wrap or scroll by itself.
struct grid {
    int columns{80};
    int rows{25};
    std::vector<std::vector<std::string>> cells;
    int x{0};
    int y{0};
    bool known{true};     // false: the cursor's place is not known to the checks (before the first CUP)
    bool pending{false};  // a glyph went into the last column: the next one would wrap
    // The columns a glyph (UTF-8) takes, as the terminal draws it; none: one each.
    int (*width)(const std::string& glyph){nullptr};
    std::string faults;  // one line per byte that would draw outside the grid or move the terminal by itself
    std::size_t glyphs_checked{0};
};
grid make_grid(int columns, int rows, bool cursor_known);
void feed(grid& g, const std::string& bytes);
std::string row_text(const grid& g, int y);  // the row's glyphs

}  // namespace e2e::pty
