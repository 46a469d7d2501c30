// The keyboard's descriptor, its watcher thread and its byte reads.
#include "keyboard.hpp"

#include "descriptor.hpp"
#include "key_decoder.hpp"
#include "tty_wait.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace nt_console::posix::keyboard {

namespace {
int key_fd = -1;
bool key_fd_owned = false;
bool hung_up = false;  // the keyboard's terminal has gone away

// The watcher sleeps in a wait on the keyboard and raises the flag when input comes; one poll() of the main thread
// then confirms it. (SIGIO would do the same, but a terminal sends it to its whole foreground process group at
// first, which may hold a shell.)
std::thread watcher;
std::array<int, 2> watcher_pipe{-1, -1};  // the main thread's messages: 'a' watch again, 's' stop
std::atomic<bool> input_flagged{true};    // starts raised, for a key typed before the start

// A pipe whose ends close on exec: by pipe2() in one step where the system has it, else by pipe() and fcntl(), which
// leaves no window either, since no other thread runs yet and the program never starts another.
bool make_watcher_pipe() {
#if ORVEXSS_HAVE_PIPE2
    return pipe2(watcher_pipe.data(), O_CLOEXEC) == 0;
#else
    if (pipe(watcher_pipe.data()) != 0) { return false; }
    for (const int end : watcher_pipe) {
        (void)fcntl(end, F_SETFD, FD_CLOEXEC);
    }
    return true;
#endif
}

// Waits to be armed, then sleeps until the keyboard has input (or hangs up), raises the flag and waits to
// be armed again; it never reads the keyboard.
void watch_keyboard() {
    char message = 0;
    while (read(watcher_pipe[0], &message, 1) == 1 && message == 'a') {
        tty_wait::readiness seen;
        do {
            seen = tty_wait::either_readable(key_fd, watcher_pipe[0], -1);
        } while (seen.what == tty_wait::outcome::interrupted);
        if (seen.second) {
            if (read(watcher_pipe[0], &message, 1) != 1 || message == 's') { return; }
        }
        if (seen.first || seen.hung_up) { input_flagged.store(true, std::memory_order_release); }
    }
}
}  // namespace

void open(int attached) {
    hung_up = false;
    if (attached >= 0) {
        key_fd = attached;
        key_fd_owned = false;
    } else {
        key_fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (key_fd < 0 && isatty(STDIN_FILENO) != 0 && ttyname(STDIN_FILENO) != nullptr) {
            // No controlling terminal, but standard input is one: open it anew, for a description of our own.
            key_fd = ::open(ttyname(STDIN_FILENO), O_RDWR | O_NOCTTY | O_CLOEXEC);
        }
        key_fd = above_standard(key_fd);
        key_fd_owned = key_fd >= 0;
    }
    if (key_fd < 0 && isatty(STDIN_FILENO) != 0) {
        key_fd = STDIN_FILENO;  // shared with the shell: only ever polled and read, never given flags of ours
    }
}

void close() {
    if (key_fd_owned) { (void)::close(key_fd); }
    key_fd = -1;
    key_fd_owned = false;
}

int fd() { return key_fd; }

void start_watcher() {
    input_flagged = true;
    if (key_fd < 0 || !make_watcher_pipe()) { return; }
    for (int& end : watcher_pipe) {
        end = above_standard(end);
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
        // The watcher ends on any byte; a full pipe already holds one (a fortified write() wants its count read).
        if (write(watcher_pipe[1], "s", 1) != 1) {}
        watcher.join();
    }
    for (int& end : watcher_pipe) {
        if (end >= 0) { (void)::close(end); }
        end = -1;
    }
}

bool watching() { return watcher.joinable(); }

bool flagged() { return input_flagged.load(std::memory_order_acquire); }

void flag() { input_flagged.store(true, std::memory_order_release); }

void watch_again() {
    // A full pipe already holds a wake-up.
    if (watcher.joinable() && input_flagged.exchange(false) && write(watcher_pipe[1], "a", 1) != 1) {}
}

input poll_now() {
    const tty_wait::readiness seen = tty_wait::readable(key_fd, 0);
    if (seen.what != tty_wait::outcome::ready) { return input::none; }
    if (seen.hung_up) {
        hung_up = true;
        return input::gone;
    }
    return input::waiting;
}

bool wait_for_input(int ms) {
    if (key_fd < 0 || hung_up) { return false; }
    tty_wait::readiness seen;
    do {
        seen = tty_wait::readable(key_fd, ms);
    } while (seen.what == tty_wait::outcome::interrupted);
    if (seen.what != tty_wait::outcome::ready) { return false; }
    if (!seen.first) {
        hung_up = true;
        return false;
    }
    return true;
}

bool rest(int ms, bool keyboard) {
    if (!keyboard || key_fd < 0 || hung_up) {
        (void)tty_wait::readable(-1, ms);
        return false;
    }
    const tty_wait::readiness seen = tty_wait::readable(key_fd, ms);
    if (seen.what != tty_wait::outcome::ready) { return false; }
    if (seen.hung_up && !seen.first) { hung_up = true; }
    return true;
}

std::size_t bytes_waiting() {
    int count = 0;
    if (key_fd < 0 || ioctl(key_fd, FIONREAD, &count) != 0 || count < 0) { return 0; }
    return static_cast<std::size_t>(count);
}

std::size_t read_waiting(std::string& into) {
    const std::size_t count = bytes_waiting();
    if (count == 0) { return 0; }
    const std::size_t old = into.size();
    into.resize(old + count);
    ssize_t n = 0;
    do {
        n = read(key_fd, into.data() + old, count);
    } while (n < 0 && errno == EINTR);
    into.resize(old + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
    return static_cast<std::size_t>(std::max<ssize_t>(n, 0));
}

int byte(bool timed) {
    if (key_fd < 0 || hung_up) { return key_decoder::no_byte; }
    if (timed) {
        tty_wait::readiness seen;
        do {
            seen = tty_wait::readable(key_fd, key_decoder::sequence_timeout_ms);
        } while (seen.what == tty_wait::outcome::interrupted);
        if (seen.what != tty_wait::outcome::ready) { return key_decoder::no_byte; }
    }
    for (;;) {
        unsigned char c = 0;
        const ssize_t n = read(key_fd, &c, 1);
        if (n == 1) { return c; }
        if (n < 0 && errno == EINTR) { continue; }
        hung_up = true;  // end of file or an error: the terminal is gone
        return key_decoder::no_byte;
    }
}

bool gone() { return hung_up; }

void note_gone() { hung_up = true; }

}  // namespace nt_console::posix::keyboard
