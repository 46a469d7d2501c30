// The POSIX terminal back-end: a Windows-style screen buffer kept in memory as the truth and rendered on the
// terminal behind standard output with VT sequences; the keyboard is the controlling terminal, polled in
// non-canonical mode. The one file with terminal system calls.
#include "backend_posix.hpp"

#include "backend.hpp"
#include "key_decoder.hpp"
#include "screen_model.hpp"
#include "vt_render.hpp"

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <system_error>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace nt_console::backend {

namespace {
constexpr handle stdout_handle{1};
constexpr std::int16_t default_columns = 80;
constexpr std::int16_t default_rows = 25;
constexpr long refresh_interval_ns = 20'000'000;  // 50 Hz: as smooth as random noise needs, and light on the terminal

// The keyboard and the terminal mode we change for our own needs.
int key_fd = -1;
bool key_fd_owned = false;
termios saved_mode{};
termios run_mode{};
volatile std::sig_atomic_t mode_changed = 0;  // read by the signal handlers
bool hung_up = false;                         // the keyboard's terminal has gone away

// The key poll makes no system call while no key waits: a watcher thread sleeps in poll() on the keyboard and
// raises a flag when input comes, and one poll() of the main thread then confirms it. (SIGIO would do the same,
// but a terminal sends it to its whole foreground process group at first, which may hold a shell.)
std::thread watcher;
std::array<int, 2> watcher_pipe{-1, -1};         // the main thread's messages: 'a' watch again, 's' stop
std::atomic<bool> input_flagged{true};           // starts raised, for a key typed before the start
volatile std::sig_atomic_t size_changed = 1;     // set by SIGWINCH: the next buffer query asks the terminal
constexpr unsigned polls_per_clock_check = 256;  // the display clock is read once per this many polls
unsigned polls_unclocked = polls_per_clock_check - 1;

// Standard output, and what the terminal behind it shows.
int out_fd = STDOUT_FILENO;
// A description of our own of the same terminal, non-blocking: a refresh takes the room there is and leaves the rest
// for the next, so nothing queues behind a terminal that reads slowly. Standard output's own description is shared
// with the shell and keeps its flags. -1: none could be opened, and refreshes wait for room watching the keyboard.
int out_own = -1;
constexpr std::size_t least_budget = 64;
constexpr std::size_t first_budget = 4096;
std::size_t refresh_budget = first_budget;  // bytes of the next refresh, from what the terminal took of the last
std::string carry;  // the rest of an element a short write cut: the terminal's next bytes, before anything else
int attached_keyboard = -1;  // attach(): the keyboard to use in place of the controlling terminal
bool stdout_terminal = false;
bool output_broken = false;  // a write to the terminal failed: it is gone
model::screen_buffer screen{};
vt::terminal_state shown{};
std::string pending;
timespec last_refresh{};
volatile std::sig_atomic_t repaint_wanted = 0;

bool started = false;

// The signals whose handlers restore the terminal; blocked while bytes leave, so none splits a sequence.
constexpr int ending_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL};
struct sigaction previous_ending[std::size(ending_signals)]{};
struct sigaction previous_tstp {};
struct sigaction previous_cont {};
struct sigaction previous_winch {};
bool handlers_installed = false;

sigset_t handled_signals() {
    sigset_t set;
    sigemptyset(&set);
    for (const int sig : ending_signals) {
        sigaddset(&set, sig);
    }
    sigaddset(&set, SIGTSTP);
    sigaddset(&set, SIGCONT);
    sigaddset(&set, SIGWINCH);
    return set;
}

// Whether the mode is ours to change now: always on a terminal that is not our controlling one, on ours only from
// the foreground. From the background the mode is the shell's, and the terminal would stop us with SIGTTOU inside
// a handler that holds the ending signals: a stopped job continued by `kill %1` then never took its SIGTERM.
bool mode_ours() {
    const pid_t foreground = tcgetpgrp(key_fd);
    return foreground < 0 || foreground == getpgrp();
}

// Async-signal-safe: tcgetpgrp, getpgrp and tcsetattr only.
void restore_mode() {
    if (mode_changed != 0 && mode_ours()) {
        (void)tcsetattr(key_fd, TCSANOW, &saved_mode);  // TCSANOW, not TCSAFLUSH: a waiting key stays
    }
}

void apply_mode() {
    if (mode_changed != 0 && mode_ours()) { (void)tcsetattr(key_fd, TCSANOW, &run_mode); }
}

extern "C" void restore_and_reraise(int sig) {  // installed with SA_RESETHAND: raise() takes the default action
    const int saved_errno = errno;
    restore_mode();
    (void)raise(sig);
    errno = saved_errno;
}

extern "C" void suspend(int /*sig*/) {
    const int saved_errno = errno;
    restore_mode();
    struct sigaction stop {};
    stop.sa_handler = SIG_DFL;
    sigemptyset(&stop.sa_mask);
    struct sigaction ours {};
    (void)sigaction(SIGTSTP, &stop, &ours);
    sigset_t tstp;
    sigemptyset(&tstp);
    sigaddset(&tstp, SIGTSTP);
    (void)sigprocmask(SIG_UNBLOCK, &tstp, nullptr);
    (void)raise(SIGTSTP);  // stops here until SIGCONT
    (void)sigaction(SIGTSTP, &ours, nullptr);
    apply_mode();
    repaint_wanted = 1;
    errno = saved_errno;
}

extern "C" void resume(int /*sig*/) {
    const int saved_errno = errno;
    apply_mode();
    repaint_wanted = 1;
    size_changed = 1;  // the terminal may have been resized while we were stopped
    errno = saved_errno;
}

extern "C" void note_resize(int /*sig*/) { size_changed = 1; }

void install_handlers() {
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    const sigset_t all = handled_signals();
    action.sa_mask = all;
    for (std::size_t i = 0; i < std::size(ending_signals); ++i) {
        (void)sigaction(ending_signals[i], nullptr, &previous_ending[i]);
        if (previous_ending[i].sa_handler == SIG_IGN) {
            continue;  // an ignored signal stays ignored (nohup, background jobs)
        }
        action.sa_handler = restore_and_reraise;
        action.sa_flags = SA_RESETHAND;
        (void)sigaction(ending_signals[i], &action, nullptr);
    }
    (void)sigaction(SIGTSTP, nullptr, &previous_tstp);
    if (previous_tstp.sa_handler != SIG_IGN) {
        action.sa_handler = suspend;
        action.sa_flags = SA_RESTART;
        (void)sigaction(SIGTSTP, &action, nullptr);
    }
    action.sa_handler = resume;
    action.sa_flags = SA_RESTART;
    (void)sigaction(SIGCONT, &action, &previous_cont);
    action.sa_handler = note_resize;
    (void)sigaction(SIGWINCH, &action, &previous_winch);
    handlers_installed = true;
}

void uninstall_handlers() {
    if (!handlers_installed) { return; }
    for (std::size_t i = 0; i < std::size(ending_signals); ++i) {
        (void)sigaction(ending_signals[i], &previous_ending[i], nullptr);
    }
    (void)sigaction(SIGTSTP, &previous_tstp, nullptr);
    (void)sigaction(SIGCONT, &previous_cont, nullptr);
    (void)sigaction(SIGWINCH, &previous_winch, nullptr);
    handlers_installed = false;
}

// A descriptor of our own never sits at 0, 1 or 2: when the program starts with one of those closed, the next
// open would land there and pass for standard input, output or error.
int above_standard(int fd) {
    if (fd < 0 || fd > STDERR_FILENO) { return fd; }
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    (void)close(fd);
    return moved;
}

void open_keyboard() {
    if (attached_keyboard >= 0) {
        key_fd = attached_keyboard;
        key_fd_owned = false;
    } else {
        key_fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (key_fd < 0 && isatty(STDIN_FILENO) != 0 && ttyname(STDIN_FILENO) != nullptr) {
            // No controlling terminal, but standard input is one: open it anew, for a description of our own.
            key_fd = open(ttyname(STDIN_FILENO), O_RDWR | O_NOCTTY | O_CLOEXEC);
        }
        key_fd = above_standard(key_fd);
        key_fd_owned = key_fd >= 0;
    }
    if (key_fd < 0 && isatty(STDIN_FILENO) != 0) {
        key_fd = STDIN_FILENO;  // shared with the shell: only ever polled and read, never given flags of ours
    }
    if (key_fd < 0 || tcgetattr(key_fd, &saved_mode) != 0) { return; }
    // Every key at once, unechoed; Enter as 13, Ctrl+S and Ctrl+Q as keys; Ctrl+\ and Ctrl+Z as keys 28 and 26,
    // as on the Windows console. ISIG stays: Ctrl+C still interrupts.
    run_mode = saved_mode;
    run_mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL | IEXTEN);
    run_mode.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON);
    run_mode.c_cc[VMIN] = 1;
    run_mode.c_cc[VTIME] = 0;
    run_mode.c_cc[VQUIT] = _POSIX_VDISABLE;
    run_mode.c_cc[VSUSP] = _POSIX_VDISABLE;
    // The handlers are in place already, and the flag goes up first: a signal that comes before the change then
    // restores a mode that is still the saved one, and none finds the new mode without the flag. No signal is held
    // here: started in the background, the change waits stopped by SIGTTOU, and a SIGTERM must still end it.
    mode_changed = 1;
    if (tcsetattr(key_fd, TCSANOW, &run_mode) != 0) { mode_changed = 0; }
}

// The watcher: waits to be armed, then sleeps in poll() until the keyboard has input (or hangs up), raises the
// flag and waits to be armed again; it never reads the keyboard.
void watch_keyboard() {
    char message = 0;
    while (read(watcher_pipe[0], &message, 1) == 1 && message == 'a') {
        std::array<pollfd, 2> requests{pollfd{key_fd, POLLIN, 0}, pollfd{watcher_pipe[0], POLLIN, 0}};
        while (poll(requests.data(), requests.size(), -1) < 0 && errno == EINTR) {}
        if (requests[1].revents != 0) {
            if (read(watcher_pipe[0], &message, 1) != 1 || message == 's') { return; }
        }
        if (requests[0].revents != 0) { input_flagged.store(true, std::memory_order_release); }
    }
}

void start_watcher() {
    if (key_fd < 0 || pipe2(watcher_pipe.data(), O_CLOEXEC) != 0) { return; }
    for (int& fd : watcher_pipe) {
        fd = above_standard(fd);
    }
    if (watcher_pipe[0] < 0 || watcher_pipe[1] < 0) { return; }
    // The thread takes no signal: the handlers run on the main thread, between its writes.
    sigset_t all;
    sigfillset(&all);
    sigset_t previous;
    (void)pthread_sigmask(SIG_BLOCK, &all, &previous);
    try {
        watcher = std::thread(watch_keyboard);
    } catch (const std::system_error&) {
        // No thread: the key poll then asks the keyboard every time.
    }
    (void)pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

void stop_watcher() {
    if (watcher.joinable()) {
        (void)write(watcher_pipe[1], "s", 1);
        watcher.join();
    }
    for (int& fd : watcher_pipe) {
        if (fd >= 0) { (void)close(fd); }
        fd = -1;
    }
}

constexpr std::size_t chunk_limit = 1024;

// The length of the element at `bytes`: an escape sequence, a UTF-8 character or a single byte.
std::size_t element_length(const char* bytes, std::size_t length) {
    const auto lead = static_cast<unsigned char>(bytes[0]);
    std::size_t n = 1;
    if (lead == 0x1B && length > 1 && bytes[1] == '[') {
        n = 2;
        while (n < length &&
               (static_cast<unsigned char>(bytes[n]) < 0x40 || static_cast<unsigned char>(bytes[n]) > 0x7E)) {
            ++n;
        }
        ++n;  // the final byte
    } else if (lead >= 0xF0) {
        n = 4;
    } else if (lead >= 0xE0) {
        n = 3;
    } else if (lead >= 0xC0) {
        n = 2;
    }
    return n < length ? n : length;
}

// The longest prefix of at most `limit` bytes made of whole elements; at least one element.
std::size_t whole_prefix(const char* bytes, std::size_t length, std::size_t limit) {
    std::size_t end = 0;
    while (end < length) {
        const std::size_t next = end + element_length(bytes + end, length - end);
        if (next > limit && end > 0) { break; }
        end = next;
    }
    return end;
}

// A write that failed: a pipe whose reader has gone fails it, as on Windows, and its SIGPIPE, held, is taken here.
void take_pipe_signal(const sigset_t& previous) {
    if (errno == EPIPE && sigismember(&previous, SIGPIPE) == 0) {
        sigset_t pipe_signal;
        sigemptyset(&pipe_signal);
        sigaddset(&pipe_signal, SIGPIPE);
        const timespec now{};
        (void)sigtimedwait(&pipe_signal, nullptr, &now);
    }
}

// Writes everything, in chunks of whole elements written with the handled signals blocked; between chunks it
// waits for room with the signals let in. So no signal splits a sequence, and an interrupt still ends the run
// when the terminal has stopped reading. Retries interrupted and short writes. A pipe whose reader has gone fails
// the write, as it does on Windows, instead of killing the program with SIGPIPE.
bool send(int fd, const char* bytes, std::size_t length) {
    sigset_t block = handled_signals();
    sigaddset(&block, SIGPIPE);
    sigset_t previous;
    (void)pthread_sigmask(SIG_BLOCK, &block, &previous);
    bool ok = true;
    while (ok && length > 0) {
        pollfd room{fd, POLLOUT, 0};
        if (ppoll(&room, 1, nullptr, &previous) < 0) {
            ok = errno == EINTR;
            continue;
        }
        std::size_t chunk = whole_prefix(bytes, length, chunk_limit);
        while (chunk > 0) {
            const ssize_t n = write(fd, bytes, chunk);
            if (n < 0) {
                if (errno == EINTR || errno == EAGAIN) { continue; }
                take_pipe_signal(previous);
                ok = false;
                break;
            }
            bytes += n;
            length -= static_cast<std::size_t>(n);
            chunk -= static_cast<std::size_t>(n);
        }
    }
    (void)pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return ok;
}

// One refresh's bytes: as much as the terminal takes now. On our own non-blocking description it stops where the
// room ends; when a short write cut an element there, the element's rest is carried, to go first in the next send,
// so the terminal never sees a sequence or character cut, and nothing waits. On the shared description it waits for
// room, watching the keyboard too, and stops at a key after a whole element. `taken_at_once` gets the bytes written
// before the first wait or lack of room. Returns the bytes sent, a carried rest counted as sent; `ok` false when the
// terminal is gone.
std::size_t send_refresh(const char* bytes, std::size_t length, std::size_t& taken_at_once, bool& ok) {
    sigset_t block = handled_signals();
    sigaddset(&block, SIGPIPE);
    sigset_t previous;
    (void)pthread_sigmask(SIG_BLOCK, &block, &previous);
    const bool own = out_own >= 0;
    const int fd = own ? out_own : out_fd;
    std::size_t sent = 0;
    ok = true;
    taken_at_once = 0;
    bool waited = false;
    while (ok && !carry.empty()) {  // the rest of an element cut last time goes before anything new
        const ssize_t n = write(fd, carry.data(), carry.size());
        if (n > 0) {
            carry.erase(0, static_cast<std::size_t>(n));
        } else if (n < 0 && errno != EINTR) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                waited = true;  // still no room: this refresh sends nothing
                break;
            }
            take_pipe_signal(previous);
            ok = false;
        }
    }
    while (ok && !waited && sent < length) {
        const std::size_t chunk = whole_prefix(bytes + sent, length - sent, chunk_limit);
        if (!own) {
            std::array<pollfd, 2> requests{pollfd{fd, POLLOUT, 0}, pollfd{key_fd, POLLIN, 0}};
            const timespec at_once{};
            int ready = ppoll(requests.data(), requests.size(), &at_once, &previous);
            if (ready == 0) {
                taken_at_once = sent;
                waited = true;
                ready = ppoll(requests.data(), requests.size(), nullptr, &previous);
            }
            if (ready < 0) {
                ok = errno == EINTR;
                continue;
            }
            if (requests[1].revents != 0) { break; }  // a key: the refresh stops here, after a whole element
            if (requests[0].revents == 0) { continue; }
        }
        const ssize_t n = write(fd, bytes + sent, chunk);
        if (n < 0) {
            if (errno == EINTR) { continue; }
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                taken_at_once = sent;
                waited = true;
                break;  // no room: the rest goes in a later refresh
            }
            take_pipe_signal(previous);
            ok = false;
            break;
        }
        const std::size_t from = sent;
        sent += static_cast<std::size_t>(n);
        std::size_t boundary = from;
        while (boundary < sent) {
            boundary += element_length(bytes + boundary, length - boundary);
        }
        if (boundary > sent) {  // a short write cut an element: its rest is carried
            carry.assign(bytes + sent, boundary - sent);
            sent = boundary;
            taken_at_once = sent;
            waited = true;
        }
    }
    if (!waited) { taken_at_once = sent; }
    (void)pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return sent;
}

// A description of our own of the output terminal, non-blocking; -1 when none can be had.
int open_own_output() {
    const std::string self = "/proc/self/fd/" + std::to_string(out_fd);
    int fd = open(self.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && ttyname(out_fd) != nullptr) {
        fd = open(ttyname(out_fd), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    }
    if (fd < 0) { return -1; }
    struct stat ours {};
    struct stat theirs {};
    if (fstat(fd, &ours) != 0 || fstat(out_fd, &theirs) != 0 || ours.st_rdev != theirs.st_rdev || isatty(fd) == 0) {
        (void)close(fd);
        return -1;
    }
    return above_standard(fd);
}

// The rest of a cut element, sent whole: before any other byte reaches the terminal.
bool send_carried() {
    if (carry.empty()) { return true; }
    const bool ok = send(out_fd, carry.data(), carry.size());
    carry.clear();
    return ok;
}

// Brings the terminal up to the model. A frame refresh (`whole` false) takes what the terminal takes now, within the
// budget, and gives back to the model what it could not send; a whole one sends everything, waiting for room.
void refresh(bool park, bool whole) {
    if (!stdout_terminal || output_broken) { return; }
    if (whole && !send_carried()) {
        output_broken = true;
        return;
    }
    if (repaint_wanted != 0) {
        repaint_wanted = 0;
        vt::forget(shown);
        model::touch_all(screen);
    }
    vt::render(screen, shown, pending, park, whole ? vt::no_budget : refresh_budget);
    if (!pending.empty()) {
        if (whole) {
            if (!send(out_fd, pending.data(), pending.size())) { output_broken = true; }
        } else {
            std::size_t taken_at_once = 0;
            bool ok = true;
            const std::size_t sent = send_refresh(pending.data(), pending.size(), taken_at_once, ok);
            if (!ok) { output_broken = true; }
            if (sent < pending.size()) { vt::take_back(screen, shown, sent); }
            // Next time about what the terminal took this time: twice as much while it takes all there is.
            refresh_budget = taken_at_once < pending.size() ? std::max(taken_at_once, least_budget)
                                                            : std::max(refresh_budget, 2 * pending.size());
        }
        pending.clear();
    }
    (void)clock_gettime(CLOCK_MONOTONIC, &last_refresh);
}

bool refresh_due() {
    timespec now{};
    (void)clock_gettime(CLOCK_MONOTONIC, &now);
    const long long elapsed = static_cast<long long>(now.tv_sec - last_refresh.tv_sec) * 1'000'000'000LL +
                              (now.tv_nsec - last_refresh.tv_nsec);
    return elapsed >= refresh_interval_ns || repaint_wanted != 0;
}

// The terminal's size as the buffer size; a terminal that reports none counts as 80 by 25.
bool terminal_size(std::int16_t& columns, std::int16_t& rows) {
    winsize size{};
    if (ioctl(out_fd, TIOCGWINSZ, &size) != 0) { return false; }
    constexpr unsigned short largest = 32767;
    columns = size.ws_col == 0 ? default_columns : static_cast<std::int16_t>(std::min(size.ws_col, largest));
    rows = size.ws_row == 0 ? default_rows : static_cast<std::int16_t>(std::min(size.ws_row, largest));
    return true;
}

bool on_terminal(handle h) { return h == stdout_handle && stdout_terminal; }

bool write_plain(int fd, char c) {
    if (c == '\n') { return send(fd, "\r\n", 2); }
    return send(fd, &c, 1);
}

int second_code = -1;  // an extended key's code, for the read after its marker 0

// One byte from the keyboard, by one read() each, so nothing beyond the keystroke leaves the terminal's queue;
// no_byte when the timed wait runs out, or when there is no keyboard or it is gone.
int keyboard_byte(bool timed) {
    if (key_fd < 0 || hung_up) { return key_decoder::no_byte; }
    if (timed) {
        pollfd request{key_fd, POLLIN, 0};
        int ready = 0;
        do {
            ready = poll(&request, 1, key_decoder::sequence_timeout_ms);
        } while (ready < 0 && errno == EINTR);
        if (ready <= 0) { return key_decoder::no_byte; }
    }
    for (;;) {
        unsigned char byte = 0;
        const ssize_t n = read(key_fd, &byte, 1);
        if (n == 1) { return byte; }
        if (n < 0 && errno == EINTR) { continue; }
        hung_up = true;  // end of file or an error: the terminal is gone
        return key_decoder::no_byte;
    }
}
}  // namespace

void attach(int keyboard, int output) {
    attached_keyboard = keyboard;
    out_fd = output;
}

void start() {
    if (started) { return; }
    started = true;
    stdout_terminal = isatty(out_fd) != 0;
    std::int16_t columns = default_columns;
    std::int16_t rows = default_rows;
    if (stdout_terminal) { (void)terminal_size(columns, rows); }
    model::reset(screen, columns, rows, 0x07);
    vt::forget(shown);
    shown.next_cell = 0;
    refresh_budget = first_budget;
    carry.clear();
    if (stdout_terminal) { out_own = open_own_output(); }
    size_changed = 0;
    input_flagged = true;
    polls_unclocked = polls_per_clock_check - 1;
    install_handlers();  // first: from the moment the mode changes, an ending signal restores it
    open_keyboard();
    start_watcher();
}

void finish() {
    if (!started) { return; }
    started = false;
    refresh(true, true);
    if (stdout_terminal && !output_broken) {
        if (!send_carried()) { output_broken = true; }
        (void)tcdrain(out_fd);  // what we wrote has reached the terminal before we go
    }
    // Restored for good: a SIGCONT or a stop between the two steps would set the run's mode again.
    const sigset_t block = handled_signals();
    sigset_t previous;
    (void)pthread_sigmask(SIG_BLOCK, &block, &previous);
    restore_mode();
    mode_changed = 0;
    (void)pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    stop_watcher();
    uninstall_handlers();
    if (key_fd_owned) { (void)close(key_fd); }
    if (out_own >= 0) { (void)close(out_own); }
    out_own = -1;
    key_fd = -1;
    key_fd_owned = false;
}

handle output_handle() {
    if (fcntl(out_fd, F_GETFD) == -1) { return invalid_handle; }
    return stdout_handle;
}

bool query_buffer(handle h, buffer_info& out) {
    if (!on_terminal(h)) { return false; }
    // The size is the terminal's, as SIGWINCH last told: asking the terminal at every query would cost a system
    // call three times a frame.
    if (size_changed != 0) {
        size_changed = 0;
        std::int16_t columns = 0;
        std::int16_t rows = 0;
        if (!terminal_size(columns, rows)) {
            size_changed = 1;
            return false;
        }
        if (columns != screen.columns || rows != screen.rows) {
            model::resize(screen, columns, rows);  // terminals reflow or clear on resize: the next refresh repaints
            vt::forget(shown);
        }
    }
    model::describe(screen, out);
    return true;
}

bool query_cursor(handle h, cursor_info& out) {
    if (!on_terminal(h)) { return false; }
    out = screen.cursor_record;
    return true;
}

bool set_cursor_info(handle h, const cursor_info& in) { return on_terminal(h) && model::set_cursor_info(screen, in); }

bool set_position(handle h, coord at) { return on_terminal(h) && model::set_position(screen, at); }

bool set_attribute(handle h, std::uint16_t word) {
    if (!on_terminal(h)) { return false; }
    model::set_attribute(screen, word);
    return true;
}

bool fill_attribute(handle h, std::uint16_t word, std::uint32_t count, coord start, std::uint32_t& done) {
    if (!on_terminal(h)) { return false; }
    done = model::fill_attribute(screen, word, count, start);
    return true;
}

bool fill_character(handle h, char c, std::uint32_t count, coord start, std::uint32_t& done) {
    if (!on_terminal(h)) { return false; }
    done = model::fill_character(screen, static_cast<std::uint8_t>(c), count, start);
    return true;
}

bool key_waiting() {
    if (second_code >= 0 || key_decoder::holding()) { return true; }  // a keystroke already taken, not yet read
    bool look = !watcher.joinable() || input_flagged.load(std::memory_order_acquire);
    if (++polls_unclocked >= polls_per_clock_check) {
        polls_unclocked = 0;
        if (refresh_due()) {
            refresh(false, false);
            look = true;  // at display rate, a poll also notices a terminal that hung up without a signal
        }
    }
    if (key_fd < 0 || hung_up || output_broken) {
        return true;  // no keyboard, or a terminal that is gone: no key can ever come, so the run ends
    }
    if (!look) { return false; }
    pollfd request{key_fd, POLLIN, 0};
    if (poll(&request, 1, 0) <= 0) {
        if (watcher.joinable() && input_flagged.exchange(false)) {
            (void)write(watcher_pipe[1], "a", 1);  // nothing waits (any more): watch again
        }
        return false;
    }
    // The flag stays raised: the key stays waiting, and every later poll must see it too.
    if ((request.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) { hung_up = true; }
    // No refresh here: the closing comes next, drawn against what the terminal shows, and a refresh of frames now
    // would only hold it up.
    return true;
}

int read_key() {
    if (second_code >= 0) {
        const int code = second_code;
        second_code = -1;
        return code;
    }
    refresh(false, true);  // the program is about to wait: what it drew goes out first
    for (;;) {
        const key_decoder::keystroke key = key_decoder::decode();
        switch (key.what) {
        case key_decoder::kind::character:
            return key.code;
        case key_decoder::kind::extended:
            second_code = key.code;
            return 0;
        case key_decoder::kind::nothing:
            break;  // taken whole, typed nothing: wait for the next keystroke
        case key_decoder::kind::end:
            return -1;  // no keyboard, or one that is gone
        }
    }
}

bool beep() {
    if (key_fd < 0) { return false; }  // no terminal to ring
    if (stdout_terminal && !output_broken && !send_carried()) { output_broken = true; }
    return send(key_fd, "\a", 1);
}

bool write_stdout(char c) {
    if (!stdout_terminal) { return write_plain(out_fd, c); }
    if (output_broken) { return false; }
    if (c == '\n') {
        model::put(screen, '\r');
        model::put(screen, '\n');
    } else {
        model::put(screen, static_cast<std::uint8_t>(c));
    }
    return true;
}

bool write_stderr(char c) {
    refresh(false, true);  // what standard output drew comes first on a shared terminal
    return write_plain(STDERR_FILENO, c);
}

}  // namespace nt_console::backend

// The decoder reads the keyboard through the back-end.
int nt_console::key_decoder::next_byte(wait how) { return backend::keyboard_byte(how == wait::timed); }
