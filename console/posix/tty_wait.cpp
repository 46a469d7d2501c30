// Waiting on terminal descriptors: poll() where it serves terminals, pselect() where it does not.
//
// macOS's poll() does not support devices (its manual says so): on a terminal it answers POLLNVAL, which would read
// as a keyboard gone and end the run at once, and its kqueue rejects /dev/tty too. select() and pselect() serve
// terminals everywhere, so the build takes them there (ORVEXSS_TTY_WAIT_SELECT, from CMakeLists.txt, which also
// takes them where ppoll() is missing, and on Linux with ORVEXSS_PORTABLE_POSIX so that this path is tested).
// No configure test can see the macOS fault without running a program on the target, hence the platform's name.
// Elsewhere poll() stays: it tells a hang-up from input, and knows no FD_SETSIZE.
#include "tty_wait.hpp"

#include <cerrno>
#include <ctime>

#if ORVEXSS_TTY_WAIT_SELECT
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#else
#include <array>
#include <poll.h>
#endif

namespace nt_console::posix::tty_wait {

namespace {
// A time-out in milliseconds as the waits take it: none for a negative one.
const timespec* as_timespec(int ms, timespec& storage) {
    if (ms < 0) { return nullptr; }
    storage.tv_sec = ms / 1000;
    storage.tv_nsec = static_cast<long>(ms % 1000) * 1'000'000L;
    return &storage;
}

readiness failure() {
    readiness r;
    r.what = errno == EINTR ? outcome::interrupted : outcome::failed;
    return r;
}

#if ORVEXSS_TTY_WAIT_SELECT
bool closed(int fd) { return fd >= 0 && fcntl(fd, F_GETFD) == -1 && errno == EBADF; }

readiness wait(int first, bool for_write, int second, int ms, const sigset_t* mask) {
    if (first >= FD_SETSIZE || second >= FD_SETSIZE) {  // beyond what an fd_set holds: ours never are
        errno = EINVAL;
        return failure();
    }
    fd_set reads;
    fd_set writes;
    FD_ZERO(&reads);
    FD_ZERO(&writes);
    int top = -1;
    if (first >= 0) {
        FD_SET(first, for_write ? &writes : &reads);
        top = first;
    }
    if (second >= 0) {
        FD_SET(second, &reads);
        top = second > top ? second : top;
    }
    timespec storage{};
    // A null mask leaves the thread's own, as select() would.
    const int ready = pselect(top + 1, &reads, &writes, nullptr, as_timespec(ms, storage), mask);
    readiness r;
    if (ready < 0 && errno == EBADF) {
        // poll() would answer POLLNVAL for the closed one: the same here, so a closed keyboard reads as gone.
        r.hung_up = closed(first);
        r.second = closed(second);
        if (!r.hung_up && !r.second) { return failure(); }
        r.what = outcome::ready;
        return r;
    }
    if (ready < 0) { return failure(); }
    if (ready == 0) { return r; }
    r.what = outcome::ready;
    r.first = first >= 0 && FD_ISSET(first, for_write ? &writes : &reads);
    r.second = second >= 0 && FD_ISSET(second, &reads);
    if (r.first && !for_write) {
        // select() shows a hang-up as input. A terminal that hung up fails FIONREAD with EIO; input with no byte
        // waiting is the end a read would find (in the run's mode a terminal is readable only once a byte waits).
        int count = 0;
        if (ioctl(first, FIONREAD, &count) != 0 ? errno == EIO : count == 0) {
            r.first = false;
            r.hung_up = true;
        }
    }
    return r;
}
#else
readiness wait(int first, bool for_write, int second, int ms, const sigset_t* mask) {
    const short wanted = for_write ? POLLOUT : POLLIN;
    std::array<pollfd, 2> requests{pollfd{first, wanted, 0}, pollfd{second, POLLIN, 0}};
    int ready = 0;
    if (mask == nullptr) {
        ready = poll(requests.data(), requests.size(), ms < 0 ? -1 : ms);
    } else {
        timespec storage{};
        ready = ppoll(requests.data(), requests.size(), as_timespec(ms, storage), mask);
    }
    if (ready < 0) { return failure(); }
    readiness r;
    if (ready == 0) { return r; }
    r.what = outcome::ready;
    r.first = (requests[0].revents & wanted) != 0;
    r.hung_up = (requests[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
    r.second = requests[1].revents != 0;
    return r;
}
#endif
}  // namespace

readiness readable(int fd, int ms, const sigset_t* mask) { return wait(fd, false, -1, ms, mask); }

readiness either_readable(int first, int second, int ms, const sigset_t* mask) {
    return wait(first, false, second, ms, mask);
}

readiness writable_or_readable(int fd, int other, int ms, const sigset_t* mask) {
    return wait(fd, true, other, ms, mask);
}

}  // namespace nt_console::posix::tty_wait
