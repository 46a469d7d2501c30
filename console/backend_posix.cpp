// The POSIX terminal back-end: a Windows-style screen buffer kept in memory as the truth and rendered on the
// terminal behind standard output with VT sequences; the keyboard is the controlling terminal, polled in
// non-canonical mode. The one file with terminal system calls.
#include "backend_posix.hpp"

#include "backend.hpp"
#include "charset_posix.hpp"
#include "key_decoder.hpp"
#include "screen_model.hpp"
#include "vt_render.hpp"

#include <algorithm>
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
// The rest of an element a short write cut: the terminal's next bytes, before anything else. Changed only with the
// handled signals blocked; a handler that gives the terminal to someone else (a stop, an ending signal) sends it
// first, so that no shell finds a sequence begun.
std::array<char, 32> carried{};
volatile std::sig_atomic_t carried_length = 0;
constexpr std::size_t free_budget_cap = 16384;  // 800 kB/s at 50 Hz: what a 1 MB/s link, ssh and all, keeps up with

// Pacing by the terminal's answers. A terminal answers DA1 (CSI c, answered CSI ? ... c, which no key produces)
// once it has drawn everything sent before it, so the time to the answer shows how fast the link drains, and an
// answer that has come shows that nothing is queued on the way. The first frame refresh goes between two requests,
// and each probe after it ends with one; while a probe is out nothing more is sent. A probe's rate is its bytes
// over the time from its request to the answer: the round trip counts, since ssh may carry a request and the frame
// before it in one packet, so that two answers come together and the time between them shows nothing. A terminal
// whose best probe of `probes` stays below `slow_rate`, or whose first is below a tenth of it, is then paced: one
// refresh in flight, sized to `paced_interval_s` of the link at the rate the answers show, each ended by a
// request; the keyboard is read to take the answers, and a key among them ends the run and is taken with them.
// Every other terminal runs free and its keyboard is never read: the key stays waiting. One that does not answer
// the first request within `mute_after_ns` runs free from then on.
enum class pacing { unprobed, probing, free, paced };
pacing pace = pacing::unprobed;
constexpr char answer_request[] = "\x1b[c";
constexpr std::size_t request_length = sizeof answer_request - 1;
constexpr double slow_rate = 150e3;        // bytes per second
constexpr int probes = 3;                  // a stall of a busy machine slows one probe, not three in a row
constexpr std::size_t least_probe = 1024;  // fewer bytes show the round trip rather than the rate
constexpr double paced_interval_s = 0.05;  // each paced refresh: about this long on the link
constexpr double least_rate = 960;         // the slowest link thought of, for the bounded wait at the end
constexpr long long mute_after_ns = 500'000'000;
constexpr long long incomplete_after_ns = 100'000'000;  // an answer's start with no end after this is a key
constexpr std::size_t shortest_answer = 5;              // CSI ? 6 c less its final byte: fewer bytes are a key
struct request {
    timespec sent;
    std::size_t bytes;  // the refresh bytes before it
};
std::array<request, 2> in_flight{};
std::size_t outstanding = 0;
bool answered = false;  // the terminal has answered at least once
timespec first_sent{};
int probes_seen = 0;
double best_probe_rate = 0;
double link_rate = 0;          // bytes per second, as the latest answer showed
double latest_answer_s = 0;    // the latest request's time to its answer
double shortest_answer_s = 0;  // the shortest time to an answer yet: at most the round trip
std::string answer_bytes;      // keyboard bytes read while taking answers, not yet understood
timespec answer_bytes_since{};
std::string typed;           // keys that came among the answers: taken, served to read_key first
int attached_keyboard = -1;  // attach(): the keyboard to use in place of the controlling terminal
bool stdout_terminal = false;
bool output_broken = false;  // a write to the terminal failed: it is gone
model::screen_buffer screen{};
vt::terminal_state shown{};
cp437::encoding glyph_forms = cp437::utf8;  // the terminal's character set, as the locale names it at start-up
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

// Async-signal-safe: write only. Gives the terminal the rest of a cut element before anyone else writes to it.
void send_carried_now() {
    std::size_t done = 0;
    const auto length = static_cast<std::size_t>(carried_length);
    while (done < length) {
        const ssize_t n = write(out_fd, carried.data() + done, length - done);
        if (n <= 0 && errno != EINTR) { break; }
        if (n > 0) { done += static_cast<std::size_t>(n); }
    }
    carried_length = 0;
}

extern "C" void restore_and_reraise(int sig) {  // installed with SA_RESETHAND: raise() takes the default action
    const int saved_errno = errno;
    send_carried_now();
    restore_mode();
    (void)raise(sig);
    errno = saved_errno;
}

extern "C" void suspend(int /*sig*/) {
    const int saved_errno = errno;
    send_carried_now();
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
    } else if (lead >= 0xC0) {
        // A UTF-8 lead and the continuation bytes that follow it: in a single-byte set a letter such as 0xE9 leads
        // nothing, and an escape sequence after it stays whole.
        const std::size_t most = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
        while (n < most && n < length && (static_cast<unsigned char>(bytes[n]) & 0xC0U) == 0x80U) {
            ++n;
        }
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
    while (ok && carried_length > 0) {  // the rest of an element cut last time goes before anything new
        const auto length_now = static_cast<std::size_t>(carried_length);
        const ssize_t n = write(fd, carried.data(), length_now);
        if (n > 0) {
            std::copy(carried.begin() + n, carried.begin() + static_cast<std::ptrdiff_t>(length_now), carried.begin());
            carried_length = static_cast<std::sig_atomic_t>(length_now - static_cast<std::size_t>(n));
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
        std::size_t boundary = sent;  // a whole chunk ends on an element's end
        if (static_cast<std::size_t>(n) < chunk) {
            boundary = from;
            while (boundary < sent) {
                boundary += element_length(bytes + boundary, length - boundary);
            }
        }
        if (boundary > sent && boundary - sent > carried.size()) {
            // No element of ours is this long; were there one, its rest goes now, waiting for room.
            ok = send(out_fd, bytes + sent, boundary - sent);
            sent = boundary;
        }
        if (boundary > sent) {  // a short write cut an element: its rest is carried
            std::copy(bytes + sent, bytes + boundary, carried.begin());
            carried_length = static_cast<std::sig_atomic_t>(boundary - sent);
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

long long nanoseconds_between(const timespec& from, const timespec& to) {
    return static_cast<long long>(to.tv_sec - from.tv_sec) * 1'000'000'000LL + (to.tv_nsec - from.tv_nsec);
}

timespec monotonic_now() {
    timespec now{};
    (void)clock_gettime(CLOCK_MONOTONIC, &now);
    return now;
}

// Whether answers to our requests would reach our keyboard: the keyboard is the output's own terminal. A keyboard
// opened as /dev/tty stats as that name, not as the terminal: the controlling terminal is the one whose session is
// ours, and no other terminal has that session.
bool answers_reach_us() {
    if (key_fd < 0 || isatty(key_fd) == 0) { return false; }
    struct stat keyboard {};
    struct stat output {};
    if (fstat(key_fd, &keyboard) == 0 && fstat(out_fd, &output) == 0 && keyboard.st_rdev == output.st_rdev) {
        return true;
    }
    pid_t keyboard_session = -1;
    pid_t output_session = -1;
    return ioctl(key_fd, TIOCGSID, &keyboard_session) == 0 && ioctl(out_fd, TIOCGSID, &output_session) == 0 &&
           keyboard_session == output_session;
}

std::size_t bytes_waiting() {
    int count = 0;
    if (key_fd < 0 || ioctl(key_fd, FIONREAD, &count) != 0 || count < 0) { return 0; }
    return static_cast<std::size_t>(count);
}

void answer_came(const timespec& now) {
    if (outstanding == 0) { return; }  // one we no longer wait for
    const request r = in_flight[0];
    in_flight[0] = in_flight[1];
    --outstanding;
    latest_answer_s = std::max(static_cast<double>(nanoseconds_between(r.sent, now)) / 1e9, 0.0005);
    shortest_answer_s = answered ? std::min(shortest_answer_s, latest_answer_s) : latest_answer_s;
    if (!answered) {
        answered = true;
        return;  // the first request had nothing before it: it shows only that the terminal answers
    }
    link_rate = static_cast<double>(r.bytes) / latest_answer_s;
    if (pace != pacing::probing || r.bytes < least_probe) { return; }
    best_probe_rate = std::max(best_probe_rate, link_rate);
    ++probes_seen;
    if (best_probe_rate >= slow_rate) {
        pace = pacing::free;
    } else if (probes_seen >= probes || link_rate < slow_rate / 10) {
        pace = pacing::paced;  // a link this slow needs no more probes to show it, each seconds long
    }
}

// Reads what the keyboard has and takes the answers in it; anything else is a key, taken too (into `typed`).
void take_answers() {
    const std::size_t count = bytes_waiting();
    const std::size_t old = answer_bytes.size();
    answer_bytes.resize(old + count);
    ssize_t n = 0;
    do {
        n = count == 0 ? 0 : read(key_fd, answer_bytes.data() + old, count);
    } while (n < 0 && errno == EINTR);
    answer_bytes.resize(old + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
    const timespec now = monotonic_now();
    if (old == 0) { answer_bytes_since = now; }
    while (!answer_bytes.empty()) {
        std::size_t end = 0;
        bool complete = false;
        bool answer = answer_bytes[0] == '\x1b';
        if (answer && answer_bytes.size() >= 2) { answer = answer_bytes[1] == '['; }
        if (answer && answer_bytes.size() >= 3) { answer = answer_bytes[2] == '?'; }
        if (answer) {
            for (end = 3; end < answer_bytes.size(); ++end) {
                const auto c = static_cast<unsigned char>(answer_bytes[end]);
                if (c >= 0x40 && c <= 0x7E) {
                    complete = true;
                    answer = c == 'c';
                    break;
                }
            }
        }
        if (answer && !complete) {
            if (nanoseconds_between(answer_bytes_since, now) < incomplete_after_ns) { return; }  // its rest comes
            answer = false;
        }
        if (!answer) {
            typed += answer_bytes;
            answer_bytes.clear();
            return;
        }
        answer_bytes.erase(0, end + 1);
        answer_bytes_since = now;
        answer_came(now);
    }
}

// Whether input now may hold answers and is to be read: always while paced; while a request is out, when there
// are enough bytes for an answer (a plain key is fewer, and stays waiting).
bool listening() {
    if (pace == pacing::paced) { return true; }
    return outstanding > 0 && (!answer_bytes.empty() || bytes_waiting() >= shortest_answer);
}

// At the end, and before a blocking key read: waits, for a bounded time, for the answers still outstanding, and
// takes them, so that none reaches the program that reads the terminal next. Before the terminal has answered at
// all, only until it counts as mute, and a key waiting there stays unless an answer comes behind it.
void settle_answers() {
    if (outstanding == 0 && answer_bytes.empty()) { return; }
    const timespec start = monotonic_now();
    long long bound = mute_after_ns - nanoseconds_between(first_sent, start);
    if (answered) {
        std::size_t bytes = 0;
        for (std::size_t i = 0; i < outstanding; ++i) {
            bytes += in_flight[i].bytes;
        }
        const double rate = link_rate > 0 ? link_rate : least_rate;
        const double seconds = 0.2 + 4 * latest_answer_s + 2 * static_cast<double>(bytes) / rate;
        bound = static_cast<long long>(std::min(seconds, 5.0) * 1e9);
    }
    while (outstanding > 0 || !answer_bytes.empty()) {
        const long long left = bound - nanoseconds_between(start, monotonic_now());
        if (left <= 0 || key_fd < 0 || hung_up) { break; }
        if (answered || listening()) {
            pollfd request{key_fd, POLLIN, 0};
            const int wait_ms = static_cast<int>(std::min<long long>(left / 1'000'000 + 1, 20));
            if (poll(&request, 1, wait_ms) > 0) {
                if ((request.revents & POLLIN) == 0) { break; }
                take_answers();
            } else if (!answer_bytes.empty()) {
                take_answers();  // an answer's start that stays alone turns into a key
            }
        } else {
            const timespec step{0, 5'000'000};
            (void)nanosleep(&step, nullptr);  // a key waits alone: watch for an answer behind it
        }
    }
    outstanding = 0;
}

// The rest of a cut element, sent whole: before any other byte reaches the terminal.
bool send_carried() {
    if (carried_length == 0) { return true; }
    const sigset_t block = handled_signals();
    sigset_t previous;
    (void)pthread_sigmask(SIG_BLOCK, &block, &previous);
    const bool ok = send(out_fd, carried.data(), static_cast<std::size_t>(carried_length));
    carried_length = 0;
    (void)pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return ok;
}

// Brings the terminal up to the model. A frame refresh (`whole` false) takes what the terminal takes now, within the
// budget, gives back to the model what it could not send, and is paced as the terminal's answers say; a whole one
// sends everything, waiting for room.
void refresh(bool park, bool whole) {
    if (!stdout_terminal || output_broken) { return; }
    if (whole && !send_carried()) {
        output_broken = true;
        return;
    }
    bool first_request = false;
    bool last_request = false;
    std::size_t budget = vt::no_budget;
    if (!whole) {
        if (pace == pacing::probing && !answered && nanoseconds_between(first_sent, monotonic_now()) >= mute_after_ns) {
            pace = pacing::free;  // no answer: a terminal that does not answer, run without them
            outstanding = 0;
        }
        if ((pace == pacing::probing || pace == pacing::paced) && outstanding > 0) {
            // An answer far later than the link could explain counts as come, at the rate that lateness shows;
            // the keyboard is still read, so the answer that comes after all is taken.
            const timespec now = monotonic_now();
            const double late_s = 2.0 + 2 * static_cast<double>(in_flight[0].bytes) / least_rate;
            if (answered && static_cast<double>(nanoseconds_between(in_flight[0].sent, now)) / 1e9 > late_s) {
                answer_came(now);
            }
            if (outstanding > 0) { return; }  // one refresh in flight: the next when its answer comes
        }
        if (pace == pacing::unprobed && screen.touched) {
            // Requests only in a job of a shell: a host that starts us straight on a pty of its own, as the session
            // leader (GNU screen's blanker), may pass our bytes to its terminal and take the answers as a key.
            const bool in_a_job = getsid(0) != getpid();
            const bool key_already = bytes_waiting() > 0;
            pace = in_a_job && answers_reach_us() && !key_already ? pacing::probing : pacing::free;
            first_request = pace == pacing::probing;
        }
        last_request = pace == pacing::probing || pace == pacing::paced;
        if (pace == pacing::paced) {
            // A fast link's refresh is kept small all the same: a key waits for at most one in flight.
            // The answer's time holds the round trip too: counted in, the budget settles at the interval's worth
            // of the link rather than shrinking on a link far away.
            const double seconds = paced_interval_s + shortest_answer_s;
            budget = static_cast<std::size_t>(std::clamp(link_rate * seconds, 32.0, 8192.0));
        } else {
            budget = pace == pacing::free ? std::min(refresh_budget, free_budget_cap) : first_budget;
            if (pace == pacing::free && best_probe_rate > 0) {
                // No more than the probes showed the link takes in an interval: ssh takes everything from the pty
                // at once, so a link slower than the frames would queue in sshd what no budget here could see.
                const double link_share = best_probe_rate * static_cast<double>(refresh_interval_ns) / 1e9;
                budget = std::min(budget, std::max(least_budget, static_cast<std::size_t>(link_share)));
            }
        }
    }
    if (repaint_wanted != 0) {
        repaint_wanted = 0;
        vt::forget(shown);
        model::touch_all(screen);
    }
    if (first_request) { pending += answer_request; }
    const std::size_t before = pending.size();
    vt::render(screen, shown, pending, park, budget);
    const std::size_t rendered = pending.size() - before;
    if (last_request && (rendered > 0 || first_request)) {
        pending += answer_request;
    } else {
        last_request = false;
    }
    if (!pending.empty()) {
        if (whole) {
            if (!send(out_fd, pending.data(), pending.size())) { output_broken = true; }
        } else {
            std::size_t taken_at_once = 0;
            bool ok = true;
            const std::size_t sent = send_refresh(pending.data(), pending.size(), taken_at_once, ok);
            if (!ok) { output_broken = true; }
            const timespec now = monotonic_now();
            if (first_request && sent >= request_length) {
                first_sent = now;
                in_flight[outstanding++] = request{now, 0};
            } else if (first_request) {
                pace = pacing::unprobed;  // not even the request went: again next time
            }
            if (last_request && sent == pending.size() && outstanding < in_flight.size()) {
                in_flight[outstanding++] = request{now, rendered};
            }
            if (sent < before + rendered) { vt::take_back(screen, shown, sent > before ? sent - before : 0); }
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
    if (!typed.empty()) {
        const auto byte = static_cast<unsigned char>(typed[0]);
        typed.erase(0, 1);
        return byte;
    }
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
    if (stdout_terminal) {
        (void)terminal_size(columns, rows);
        // The character set, as terminal programs read it from the locale.
        glyph_forms = charset::glyph_forms(charset::locale_codeset());
        shown.glyphs = &glyph_forms;
    }
    model::reset(screen, columns, rows, 0x07);
    vt::forget(shown);
    shown.next_cell = 0;
    refresh_budget = first_budget;
    carried_length = 0;
    pace = pacing::unprobed;
    outstanding = 0;
    answered = false;
    probes_seen = 0;
    best_probe_rate = 0;
    link_rate = 0;
    latest_answer_s = 0;
    shortest_answer_s = 0;
    answer_bytes.clear();
    typed.clear();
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
    refresh(true, true);  // a whole refresh sends a carried rest first
    if (stdout_terminal && !output_broken) {
        (void)tcdrain(out_fd);  // what we wrote has reached the terminal before we go
    }
    settle_answers();  // in the run's mode still, so no answer is echoed or left for the shell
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

void give_back() {
    // finish() gave the terminal its mode back already: the failure report after it is plain text.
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
    if (second_code >= 0 || key_decoder::holding() || !typed.empty()) {
        return true;  // a keystroke already taken, not yet read
    }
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
    if ((request.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
        hung_up = true;
    } else if (listening()) {
        take_answers();
        if (typed.empty()) { return false; }  // answers only: the next poll finds nothing and watches again
        return true;                          // a key among the answers: taken with them, and the run ends
    }
    // The flag stays raised: the key stays waiting, and every later poll must see it too.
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
    settle_answers();      // and no answer still coming is read as a key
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
