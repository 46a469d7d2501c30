// The waits on terminal descriptors with pselect(), where poll() does not serve terminals.
//
// macOS's poll() does not support devices (its manual says so): on a terminal it answers POLLNVAL, which would read
// as a keyboard gone and end the run at once, and its kqueue rejects /dev/tty too. select() and pselect() serve
// terminals everywhere, so the build takes this file there (CMakeLists.txt, which also takes it where ppoll() is
// missing, and on Linux with ORVEXSS_PORTABLE_POSIX so that it is tested). No configure test can see the macOS fault
// without running a program on the target, hence the platform's name.
#include "tty_wait_detail.hpp"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/select.h>

namespace nt_console::posix::tty_wait::detail {

namespace {
bool closed(int fd) { return fd >= 0 && fcntl(fd, F_GETFD) == -1 && errno == EBADF; }

// select() shows a hang-up as input. A terminal that hung up fails FIONREAD with EIO; input with no byte waiting is
// the end a read would find (in the run's mode a terminal is readable only once a byte waits).
bool hung_up(int fd) {
    int count = 0;
    return ioctl(fd, FIONREAD, &count) != 0 ? errno == EIO : count == 0;
}
}  // namespace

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
    if (r.first && !for_write && hung_up(first)) {
        r.first = false;
        r.hung_up = true;
    }
    return r;
}

}  // namespace nt_console::posix::tty_wait::detail
