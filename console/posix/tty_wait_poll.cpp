// The waits on terminal descriptors with poll() and ppoll(), where they serve terminals: they tell a hang-up from
// input, and know no FD_SETSIZE. CMakeLists.txt takes tty_wait_select.cpp instead where they do not.
#include "tty_wait_detail.hpp"

#include <array>
#include <poll.h>

namespace nt_console::posix::tty_wait::detail {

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

}  // namespace nt_console::posix::tty_wait::detail
