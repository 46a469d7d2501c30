// The waits on terminal descriptors, over the one wait of the variant the build takes (tty_wait_poll.cpp or
// tty_wait_select.cpp).
#include "tty_wait.hpp"

#include "tty_wait_detail.hpp"

namespace nt_console::posix::tty_wait {

readiness readable(int fd, int ms, const sigset_t* mask) { return detail::wait(fd, false, -1, ms, mask); }

readiness either_readable(int first, int second, int ms, const sigset_t* mask) {
    return detail::wait(first, false, second, ms, mask);
}

readiness writable_or_readable(int fd, int other, int ms, const sigset_t* mask) {
    return detail::wait(fd, true, other, ms, mask);
}

}  // namespace nt_console::posix::tty_wait
