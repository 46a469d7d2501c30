// Bytes to the terminal, whole elements only, with the handled signals blocked while they leave.
#include "writer.hpp"

#include "descriptor.hpp"
#include "signal_set.hpp"
#include "tty_wait.hpp"
#include "vt_render.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace nt_console::posix::writer {

namespace {
int out_fd = STDOUT_FILENO;
// A description of our own of the same terminal, non-blocking: a refresh takes the room there is and leaves the rest
// for the next, so nothing queues behind a terminal that reads slowly. Standard output's own description is shared
// with the shell and keeps its flags. -1: none could be opened, and refreshes wait for room watching the keyboard.
int out_own = -1;
bool out_terminal = false;  // standard output is a terminal, not a file or a pipe: set by open()
// The rest of an element a short write cut: the terminal's next bytes, before anything else. Changed only with the
// handled signals blocked; a handler that gives the terminal to someone else (a stop, an ending signal) sends it
// first, so that no shell finds a sequence begun.
std::array<char, 32> carried{};
volatile std::sig_atomic_t carried_length = 0;
constexpr std::size_t chunk_limit = 1024;

// A description of our own of the output terminal, non-blocking; -1 when none can be had.
int open_own_output() {
    int fd = -1;
#if ORVEXSS_PROC_SELF_FD
    // Linux opens what /proc/self/fd/N names anew: a description of our own, even where the terminal's name does
    // not lead back to it.
    const std::string self = "/proc/self/fd/" + std::to_string(out_fd);
    fd = ::open(self.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
#endif
    // The terminal's name opens a new description everywhere. Never /dev/fd/N: on macOS and the BSDs it duplicates
    // the descriptor, sharing its flags, and O_NONBLOCK would reach the shell's standard output.
    if (fd < 0 && ttyname(out_fd) != nullptr) {
        fd = ::open(ttyname(out_fd), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    }
    if (fd < 0) { return -1; }
    struct stat ours {};
    struct stat theirs {};
    if (fstat(fd, &ours) != 0 || fstat(out_fd, &theirs) != 0 || ours.st_rdev != theirs.st_rdev || isatty(fd) == 0) {
        (void)::close(fd);
        return -1;
    }
    return above_standard(fd);
}

// A write that failed: a pipe whose reader has gone fails it, as on Windows, and its SIGPIPE, held, is taken here.
void take_pipe_signal(const sigset_t& previous) {
    if (errno == EPIPE && sigismember(&previous, SIGPIPE) == 0) {
        sigset_t pipe_signal;
        sigemptyset(&pipe_signal);
        sigaddset(&pipe_signal, SIGPIPE);
#if ORVEXSS_HAVE_SIGTIMEDWAIT
        const timespec now{};
        (void)sigtimedwait(&pipe_signal, nullptr, &now);
#else
        // sigwait() would wait for one that is not there: it takes the signal only once sigpending() shows it.
        sigset_t pending;
        int taken = 0;
        if (sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) { (void)sigwait(&pipe_signal, &taken); }
#endif
    }
}

// Blocks the handled signals and SIGPIPE while bytes leave; `previous` gets the mask to restore.
void block_for_write(sigset_t& previous) {
    sigset_t block = signal_set::handled();
    sigaddset(&block, SIGPIPE);
    (void)pthread_sigmask(SIG_BLOCK, &block, &previous);
}

// How far a refresh has gone.
struct refresh_progress {
    std::size_t sent = 0;           // bytes of the refresh sent, a carried rest counted as sent
    std::size_t taken_at_once = 0;  // those written before the first wait or lack of room
    bool waited = false;            // the terminal lacked room once: the refresh ends there
    bool ok = true;                 // false: the terminal is gone
};

// The rest of an element cut last time, before anything new; a terminal with no room for it yet takes nothing of
// this refresh.
void send_carried_rest(int fd, const sigset_t& previous, refresh_progress& p) {
    while (p.ok && carried_length > 0) {
        const auto length_now = static_cast<std::size_t>(carried_length);
        const ssize_t n = write(fd, carried.data(), length_now);
        if (n > 0) {
            std::copy(carried.begin() + n, carried.begin() + static_cast<std::ptrdiff_t>(length_now), carried.begin());
            carried_length = static_cast<std::sig_atomic_t>(length_now - static_cast<std::size_t>(n));
        } else if (n < 0 && errno != EINTR) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                p.waited = true;  // still no room: this refresh sends nothing
                return;
            }
            take_pipe_signal(previous);
            p.ok = false;
        }
    }
}

// What the shared description allows next: a write, another look (a signal came, or no room and no key), or the
// end of the refresh at a key.
enum class room : std::uint8_t { write, again, stop };

// On the shared description: waits for room, watching the keyboard too. The first wait counts what went before it
// as taken at once.
room wait_for_room(int fd, int keyboard, const sigset_t& previous, refresh_progress& p) {
    tty_wait::readiness seen = tty_wait::writable_or_readable(fd, keyboard, 0, &previous);
    if (seen.what == tty_wait::outcome::timed_out) {
        p.taken_at_once = p.sent;
        p.waited = true;
        seen = tty_wait::writable_or_readable(fd, keyboard, -1, &previous);
    }
    if (seen.what == tty_wait::outcome::interrupted || seen.what == tty_wait::outcome::failed) {
        p.ok = seen.what == tty_wait::outcome::interrupted;
        return room::again;
    }
    if (seen.second) { return room::stop; }  // a key: the refresh stops here, after a whole element
    if (!seen.first && !seen.hung_up) { return room::again; }
    return room::write;
}

// A short write that ended at `p.sent`, inside the element that began at or after `from`: the element's rest is
// carried, to go first next time, and the refresh ends.
void carry_cut(const char* bytes, std::size_t length, std::size_t from, refresh_progress& p) {
    std::size_t boundary = from;
    while (boundary < p.sent) {
        boundary += vt::element_length(bytes + boundary, length - boundary);
    }
    if (boundary > p.sent && boundary - p.sent > carried.size()) {
        // No element of ours is this long; were there one, its rest goes now, waiting for room.
        p.ok = send(out_fd, bytes + p.sent, boundary - p.sent);
        p.sent = boundary;
    }
    if (boundary > p.sent) {
        std::copy(bytes + p.sent, bytes + boundary, carried.begin());
        carried_length = static_cast<std::sig_atomic_t>(boundary - p.sent);
        p.sent = boundary;
        p.taken_at_once = p.sent;
        p.waited = true;
    }
}

// Writes the `chunk` bytes at `p.sent`, whole elements. False when the refresh ends here: no room (the rest goes in
// a later refresh) or the terminal gone.
bool write_chunk(int fd, const char* bytes, std::size_t length, std::size_t chunk, const sigset_t& previous,
                 refresh_progress& p) {
    const ssize_t n = write(fd, bytes + p.sent, chunk);
    if (n < 0) {
        if (errno == EINTR) { return true; }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            p.taken_at_once = p.sent;
            p.waited = true;
            return false;
        }
        take_pipe_signal(previous);
        p.ok = false;
        return false;
    }
    const std::size_t from = p.sent;
    p.sent += static_cast<std::size_t>(n);
    if (static_cast<std::size_t>(n) < chunk) { carry_cut(bytes, length, from, p); }  // a whole chunk ends whole
    return true;
}
}  // namespace

void aim(int fd) { out_fd = fd; }

int output() { return out_fd; }

void open() {
    carried_length = 0;
    out_terminal = isatty(out_fd) != 0;
    out_own = open_own_output();
}

void close() {
    if (out_own >= 0) { (void)::close(out_own); }
    out_own = -1;
}

bool send(int fd, const char* bytes, std::size_t length) {
    sigset_t previous;
    block_for_write(previous);
    bool ok = true;
    while (ok && length > 0) {
        const tty_wait::outcome room = tty_wait::writable_or_readable(fd, -1, -1, &previous).what;
        if (room != tty_wait::outcome::ready) {
            ok = room == tty_wait::outcome::interrupted;
            continue;
        }
        std::size_t chunk = vt::whole_prefix(bytes, length, chunk_limit);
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

std::size_t send_refresh(const char* bytes, std::size_t length, int keyboard, std::size_t& taken_at_once, bool& ok) {
    sigset_t previous;
    block_for_write(previous);
    const bool own = out_own >= 0;
    const int fd = own ? out_own : out_fd;
    refresh_progress p;
    send_carried_rest(fd, previous, p);
    while (p.ok && !p.waited && p.sent < length) {
        const std::size_t chunk = vt::whole_prefix(bytes + p.sent, length - p.sent, chunk_limit);
        const room next = own ? room::write : wait_for_room(fd, keyboard, previous, p);
        if (next == room::stop) { break; }
        if (next == room::write && !write_chunk(fd, bytes, length, chunk, previous, p)) { break; }
    }
    if (!p.waited) { p.taken_at_once = p.sent; }
    (void)pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    taken_at_once = p.taken_at_once;
    ok = p.ok;
    return p.sent;
}

bool send_whole(const char* bytes, std::size_t length) {
    if (out_own < 0) { return send(out_fd, bytes, length); }
    sigset_t previous;
    block_for_write(previous);
    ssize_t n = 0;
    do {
        n = write(out_own, bytes, length);
    } while (n < 0 && errno == EINTR);
    bool ok = n >= 0 || errno == EAGAIN || errno == EWOULDBLOCK;
    if (!ok) { take_pipe_signal(previous); }
    std::size_t sent = n > 0 ? static_cast<std::size_t>(n) : 0;
    std::size_t boundary = 0;
    while (boundary < sent) {
        boundary += vt::element_length(bytes + boundary, length - boundary);
    }
    if (ok && boundary > sent) {  // the rest of an element the write cut, before any handler's bytes
        ok = send(out_fd, bytes + sent, boundary - sent);
        sent = boundary;
    }
    (void)pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return ok && (sent == length || send(out_fd, bytes + sent, length - sent));
}

bool send_carried() {
    if (carried_length == 0) { return true; }
    const sigset_t block = signal_set::handled();
    sigset_t previous;
    (void)pthread_sigmask(SIG_BLOCK, &block, &previous);
    const bool ok = send(out_fd, carried.data(), static_cast<std::size_t>(carried_length));
    carried_length = 0;
    (void)pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return ok;
}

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

void end_cut_now() {
    constexpr char cancel = 0x18;
    if (!out_terminal) { return; }  // a file or a pipe keeps the bytes as they were sent
    // Only where there is room now: a terminal that has stopped reading must not hold the signal's action up.
    const tty_wait::readiness room = tty_wait::writable_or_readable(out_fd, -1, 0);
    if (room.what != tty_wait::outcome::ready || !room.first) { return; }
    ssize_t n = 0;
    do {
        n = write(out_fd, &cancel, 1);
    } while (n < 0 && errno == EINTR);
}

}  // namespace nt_console::posix::writer
