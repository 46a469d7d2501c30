// The real program on a pty of our own, and checks of the bytes it sends.
#include "pty.hpp"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace e2e::pty {

namespace {
// Reads what is there within `wait_ms`; false when nothing came.
bool read_some(session& s, int wait_ms) {
    if (s.master < 0) { return false; }
    pollfd request{s.master, POLLIN, 0};
    // A hangup reported without POLLIN counts as nothing read, so false covers timeout, closed
    // terminal and error alike.
    if (poll(&request, 1, wait_ms) <= 0 || (request.revents & POLLIN) == 0) { return false; }
    std::array<char, 65536> buffer{};
    const ssize_t n = read(s.master, buffer.data(), buffer.size());
    if (n <= 0) { return false; }
    s.output.append(buffer.data(), static_cast<std::size_t>(n));
    return true;
}

// Remembers the exit, because a child can be waited for just once: a later waitpid would fail and
// the status would be lost. WNOHANG makes this a check, 0 makes it block until the child ends.
bool reap(session& s, int flags) {
    if (s.exited) { return true; }
    int status = 0;
    const pid_t r = waitpid(s.pid, &status, flags);
    if (r == s.pid) {
        s.exited = true;
        s.status = status;
    }
    return s.exited;
}

// Closes every descriptor from `lowest` up, after a fork: close_range() where there is one, else one close() each up
// to the limit (bounded: a limit of millions would cost seconds per start).
void close_from(int lowest) {
#if ORVEXSS_HAVE_CLOSE_RANGE
    (void)close_range(static_cast<unsigned>(lowest), ~0U, 0);
#else
    const long limit = sysconf(_SC_OPEN_MAX);
    const long top = limit < 0 || limit > 65536 ? 65536 : limit;
    for (long fd = lowest; fd < top; ++fd) {
        (void)close(static_cast<int>(fd));
    }
#endif
}

// Runs in the forked child and never returns. setsid comes first because only a session leader
// without a controlling terminal can take the slave as its own with TIOCSCTTY.
[[noreturn]] void become(const std::vector<std::string>& argv, int slave, const options& how) {
    (void)setsid();
    (void)ioctl(slave, TIOCSCTTY, 0);
    for (int fd = 0; fd < 3; ++fd) {
        (void)dup2(slave, fd);
    }
    // The slave now lives on as descriptors 0 to 2, so its original number can go with everything
    // else inherited from the parent.
    close_from(3);
    // Blocked and ignored signals survive execv, so without this reset the program would inherit
    // whatever the test runner had set.
    sigset_t none;
    sigemptyset(&none);
    (void)sigprocmask(SIG_SETMASK, &none, nullptr);
    for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGCONT, SIGWINCH, SIGPIPE, SIGTTOU, SIGTTIN}) {
        (void)signal(sig, SIG_DFL);
    }
    // Must follow the loop above, which puts SIGHUP back to its default; an ignored signal stays
    // ignored across execv.
    if (how.ignore_hangup) { (void)signal(SIGHUP, SIG_IGN); }
    for (const std::string& change : how.environment) {
        // "NAME=value" sets and a bare "NAME" removes. The split is at the first equals sign, so
        // "A=b=c" gives A the value "b=c".
        const std::size_t equals = change.find('=');
        if (equals == std::string::npos) {
            (void)unsetenv(change.c_str());
        } else {
            (void)setenv(change.substr(0, equals).c_str(), change.substr(equals + 1).c_str(), 1);
        }
    }
    const rlimit no_core{0, 0};
    (void)setrlimit(RLIMIT_CORE, &no_core);  // SIGQUIT's default action leaves no core file behind
    // The pointers refer into argv's own strings, which stay alive until execv replaces the
    // process. argv[0] must be a path, as execv does not search PATH.
    std::vector<char*> args;
    for (const auto& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    (void)execv(args[0], args.data());
    // Reached only when execv fails. _exit skips the exit handlers and stdio buffers copied from
    // the parent, which exit would run and flush a second time.
    _exit(127);
}

// The processes other than this one that hold the session's terminal open, one /proc stat line each; nothing where
// there is no /proc like Linux's.
std::string holders(const session& s) {
    struct stat terminal {};
    if (s.slave < 0 || fstat(s.slave, &terminal) != 0) { return ""; }
    std::string found;
    // readdir, not std::filesystem: processes come and go while /proc is read, and that is no error here.
    DIR* processes = opendir("/proc");
    if (processes == nullptr) { return ""; }
    while (const dirent* process = readdir(processes)) {
        const std::string pid = process->d_name;
        // Skips entries that are not process numbers, and this process, which holds the slave open
        // itself through s.slave.
        if (pid.find_first_not_of("0123456789") != std::string::npos || std::stoi(pid) == getpid()) { continue; }
        const std::string fds = "/proc/" + pid + "/fd";
        DIR* open_files = opendir(fds.c_str());
        // A process that has just ended, or whose descriptors we may not list, is passed over.
        if (open_files == nullptr) { continue; }
        while (const dirent* fd = readdir(open_files)) {
            struct stat held {};
            // stat follows the link in /proc to the open file itself. The device number identifies
            // the terminal, whichever path or descriptor it was opened through.
            if (stat((fds + "/" + fd->d_name).c_str(), &held) == 0 && S_ISCHR(held.st_mode) &&
                held.st_rdev == terminal.st_rdev) {
                std::ifstream stat_line("/proc/" + pid + "/stat");
                std::string line;
                std::getline(stat_line, line);
                found += line + '\n';
                break;
            }
        }
        closedir(open_files);
    }
    closedir(processes);
    return found;
}

void note(grid& g, const std::string& what) {
    g.faults += what;
    g.faults += '\n';
}

void fault(grid& g, const char* what) { note(g, what); }

// Splits at semicolons: "5;10" gives {5, 10}, ";5" gives {0, 5} and an empty text gives an empty
// list. A part with anything but digits, such as "?25", becomes 0.
std::vector<int> parameters(const std::string& text) {
    std::vector<int> out;
    std::stringstream in(text);
    std::string p;
    while (std::getline(in, p, ';')) {
        out.push_back(p.empty() || p.find_first_not_of("0123456789") != std::string::npos ? 0 : std::stoi(p));
    }
    return out;
}
}  // namespace

bool open_pty(int& master, int& slave, int columns, int rows) {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0) { return false; }
    // The slave can be opened only after grantpt and unlockpt have both succeeded on the master.
    const char* name = grantpt(master) == 0 && unlockpt(master) == 0 ? ptsname(master) : nullptr;
    slave = name != nullptr ? open(name, O_RDWR | O_NOCTTY) : -1;
    // The size is set before any child exists, so a program's first query already sees it.
    winsize size{};
    size.ws_col = static_cast<unsigned short>(columns);
    size.ws_row = static_cast<unsigned short>(rows);
    if (slave < 0 || ioctl(slave, TIOCSWINSZ, &size) != 0) {
        (void)close(master);
        if (slave >= 0) { (void)close(slave); }
        master = slave = -1;
        return false;
    }
    (void)fcntl(master, F_SETFD, FD_CLOEXEC);
    (void)fcntl(slave, F_SETFD, FD_CLOEXEC);
    return true;
}

// The parent keeps its own slave descriptor until end(): mode() and holders() need it, and it
// keeps the terminal from hanging up when the child exits. The modes are saved before the fork, so
// the child cannot have changed them yet.
session start(const std::vector<std::string>& argv, const options& how) {
    session s;
    if (!open_pty(s.master, s.slave, how.columns, how.rows)) { throw std::runtime_error("open_pty"); }
    (void)tcgetattr(s.slave, &s.before);
    s.pid = fork();
    if (s.pid < 0) { throw std::runtime_error("fork"); }
    if (s.pid == 0) { become(argv, s.slave, how); }
    return s;
}

void pump(session& s, std::chrono::microseconds time) {
    const auto end = std::chrono::steady_clock::now() + time;
    for (auto now = std::chrono::steady_clock::now(); now < end; now = std::chrono::steady_clock::now()) {
        // Truncates to whole milliseconds: with 1.5 ms left poll waits 1 ms, then the last 0.5 ms
        // gives 0, where a sleep replaces a busy loop of empty polls.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count();
        if (!read_some(s, static_cast<int>(left))) {
            if (left == 0) { std::this_thread::sleep_until(end); }
        }
    }
}

// Tests the condition before each read, so one that already holds succeeds without reading, and
// new output is judged after at most about 5 ms of waiting.
bool pump_until(session& s, const std::function<bool()>& ready, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!ready()) {
        if (std::chrono::steady_clock::now() > end) { return false; }
        (void)read_some(s, 5);
    }
    return true;
}

// Written to the master, the bytes pass through the terminal's input handling like typed keys, so
// a control character may turn into a signal if the current mode says so.
void type(const session& s, const std::string& keys) {
    if (s.master >= 0) { (void)write(s.master, keys.data(), keys.size()); }
}

void resize(const session& s, int columns, int rows) {
    winsize size{};
    size.ws_col = static_cast<unsigned short>(columns);
    size.ws_row = static_cast<unsigned short>(rows);
    (void)ioctl(s.master, TIOCSWINSZ, &size);
}

// Keeps reading while it waits: a child blocked on a full terminal buffer would otherwise never
// get to exit. False means either that the child is still running or that output did not stop
// afterwards; s.exited tells the two apart.
bool wait_exit(session& s, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!reap(s, WNOHANG)) {
        if (std::chrono::steady_clock::now() > end) { return false; }
        // With the master closed read_some returns at once, so this sleep keeps the wait from
        // spinning.
        if (!read_some(s, 2) && s.master < 0) { std::this_thread::sleep_for(std::chrono::milliseconds(2)); }
    }
    // The last bytes may still be on their way through the terminal. A process the child left behind may go on
    // writing for ever: the drain is bounded, and the processes that still hold the terminal are named.
    const auto drained_by = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    // A silence of 20 ms counts as the end of the output.
    while (read_some(s, 20)) {
        if (std::chrono::steady_clock::now() > drained_by) {
            s.left_writing = holders(s);
            return false;
        }
    }
    return true;
}

// Closing the master hangs up the terminal for the child. The -1 turns later reads, typing and a
// second close into no-ops.
void close_master(session& s) {
    if (s.master >= 0) { (void)close(s.master); }
    s.master = -1;
}

void end(session& s) {
    // The pid must be positive, as kill gives 0 and negative numbers the meaning of whole groups.
    // After SIGKILL the blocking reap leaves no zombie.
    if (s.pid > 0 && !reap(s, WNOHANG)) {
        (void)kill(s.pid, SIGKILL);
        (void)reap(s, 0);
    }
    close_master(s);
    if (s.slave >= 0) { (void)close(s.slave); }
    s.slave = -1;
}

termios mode(const session& s) {
    termios t{};
    (void)tcgetattr(s.slave, &t);
    return t;
}

// Compares field by field, leaving out line speeds and any padding, which a memcmp of the structs
// would include.
bool same_mode(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           std::equal(std::begin(a.c_cc), std::end(a.c_cc), std::begin(b.c_cc));
}

// User plus system time in clock ticks, or -1 once the process is gone or a zombie.
long cpu_ticks(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(in, text)) { return -1; }
    // The program name in parentheses may itself hold spaces or parentheses, so counting starts
    // after the last ')'. For "42 (a b) S 1" the rest begins at "S", which is field 3; fields 14
    // and 15 are the two times added up.
    std::stringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    long total = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 3 && field == "Z") { return -1; }  // a zombie has ended
        if (i >= 14) { total += std::stol(field); }
    }
    return total;
}

// Returns an empty string when the bytes consist of complete sequences and characters, else the
// first problem and its offset. It shows whether output was cut off in the middle of something.
std::string whole_elements(const std::string& bytes) {
    std::size_t i = 0;
    // Through unsigned char, as a plain char may be signed and bytes from 0x80 up would then
    // compare as negative.
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    const auto where = [&] { return " at byte " + std::to_string(i) + " of " + std::to_string(bytes.size()); };
    while (i < bytes.size()) {
        const unsigned char c = at(i);
        if (c == 0x1B) {
            if (i + 1 >= bytes.size()) { return "ESC cut" + where(); }
            if (bytes[i + 1] != '[') { return "ESC without [" + where(); }
            // Parameter bytes, then intermediate bytes, then one final byte. For ESC[12;5H k stops
            // at the H, six bytes after the ESC, and i moves on by seven.
            std::size_t k = i + 2;
            while (k < bytes.size() && at(k) >= 0x30 && at(k) <= 0x3F) {
                ++k;
            }
            while (k < bytes.size() && at(k) >= 0x20 && at(k) <= 0x2F) {
                ++k;
            }
            if (k >= bytes.size()) { return "CSI cut" + where(); }
            if (at(k) < 0x40 || at(k) > 0x7E) { return "CSI without a final byte" + where(); }
            i = k + 1;
        } else if (c == '\r' || c == '\n' || (c >= 0x20 && c < 0x7F)) {
            ++i;
        } else {
            // The lead byte gives the length: 0xC3 means 2. 0xC0, 0xC1 and those above 0xF4 never
            // start valid UTF-8, and a continuation byte here has lost its lead; these and other
            // control bytes give 0.
            const std::size_t n = c >= 0xC2 && c <= 0xDF   ? 2
                                  : c >= 0xE0 && c <= 0xEF ? 3
                                  : c >= 0xF0 && c <= 0xF4 ? 4
                                                           : 0;
            if (n == 0) { return "stray byte " + std::to_string(c) + where(); }
            if (i + n > bytes.size()) { return "UTF-8 character cut" + where(); }
            for (std::size_t k = 1; k < n; ++k) {
                if ((at(i + k) & 0xC0U) != 0x80U) { return "UTF-8 character broken" + where(); }
            }
            i += n;
        }
    }
    return "";
}

grid make_grid(int columns, int rows, bool cursor_known) {
    grid g;
    g.columns = columns;
    g.rows = rows;
    g.cells.assign(static_cast<std::size_t>(rows), std::vector<std::string>(static_cast<std::size_t>(columns), " "));
    g.known = cursor_known;
    return g;
}

// Plays bytes onto the grid and notes moves that would wrap, scroll or leave the screen. Cursor
// and pending wrap carry over between calls but a partial sequence does not, so each call needs
// whole elements.
void feed(grid& g, const std::string& bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c == 0x1B && i + 1 < bytes.size() && bytes[i + 1] == '[') {
            std::size_t k = i + 2;
            while (k < bytes.size() && (static_cast<unsigned char>(bytes[k]) < 0x40)) {
                ++k;
            }
            if (k >= bytes.size()) { return; }
            const std::string params = bytes.substr(i + 2, k - i - 2);
            const std::vector<int> p = parameters(params);
            // A missing or zero parameter means 1, so a bare ESC[H goes to the top left corner.
            const int first = p.empty() || p[0] == 0 ? 1 : p[0];
            switch (bytes[k]) {
            case 'H': {
                const int row = first;
                const int column = p.size() < 2 || p[1] == 0 ? 1 : p[1];
                // A position outside is noted, then clamped: on 80x25, row 26 is a fault and lands
                // on row 25, stored as y = 24.
                if (row > g.rows || column > g.columns) {
                    std::ostringstream text;
                    text << "CUP " << params << " outside " << g.columns << "x" << g.rows;
                    note(g, text.str());
                }
                g.y = std::min(row, g.rows) - 1;
                g.x = std::min(column, g.columns) - 1;
                g.known = true;
                g.pending = false;
                break;
            }
            case 'C':
                // On 80 columns with x = 70, moving 9 reaches the last column, 79, and moving 10
                // is a fault. An unknown position cannot be judged.
                if (g.known && g.x + first > g.columns - 1) { fault(g, "CUF past the last column"); }
                g.x = std::min(g.x + first, g.columns - 1);
                g.pending = false;
                break;
            case 'D':
                g.x = std::max(g.x - first, 0);
                g.pending = false;
                break;
            default:
                break;  // SGR, DECTCEM: no cell, no move
            }
            i = k + 1;
            continue;
        }
        // The column is now certain but the row may not be, so known stays as it was.
        if (c == '\r') {
            g.x = 0;
            g.pending = false;
            ++i;
            continue;
        }
        if (c == '\n') {
            if (g.known && g.y == g.rows - 1) { fault(g, "LF on the last row scrolls the terminal"); }
            g.y = std::min(g.y + 1, g.rows - 1);
            g.pending = false;
            ++i;
            continue;
        }
        if (c < 0x20 || c == 0x7F) {
            ++i;
            continue;
        }
        const std::size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        const std::string glyph = bytes.substr(i, n);
        i += n;
        // Until a cursor position has been set there is no telling where the glyph lands, so it is
        // neither stored nor counted.
        if (!g.known) { continue; }
        ++g.glyphs_checked;
        // A glyph in the last column leaves the cursor there with the wrap pending; the next glyph
        // carries it out, unless a cursor move, CR or LF came between. On the last row y stays
        // put, as the grid itself does not scroll.
        if (g.pending) {
            fault(g, "a glyph after the last column wraps the terminal");
            g.pending = false;
            g.x = 0;
            if (g.y == g.rows - 1) {
                fault(g, "the wrap scrolls the terminal");
            } else {
                ++g.y;
            }
        }
        g.cells[static_cast<std::size_t>(g.y)][static_cast<std::size_t>(g.x)] = glyph;
        if (g.x == g.columns - 1) {
            g.pending = true;
        } else {
            ++g.x;
        }
    }
}

// Cells hold UTF-8, so the result can have more bytes than the grid has columns. A row outside the
// grid throws.
std::string row_text(const grid& g, int y) {
    std::string out;
    for (const auto& cell : g.cells.at(static_cast<std::size_t>(y))) {
        out += cell;
    }
    return out;
}

}  // namespace e2e::pty
