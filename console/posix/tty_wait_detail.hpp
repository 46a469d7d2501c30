// What the two variants of the waits share: the one wait each defines, and its helpers. Only tty_wait's own files
// include it.
#pragma once

#include "tty_wait.hpp"

#include <cerrno>
#include <csignal>
#include <ctime>

namespace nt_console::posix::tty_wait::detail {

// Waits until `first` is ready (for a write with `for_write`, else for input) or `second` has input; as the public
// waits say. Defined by the variant the build takes: poll() and ppoll(), or pselect().
readiness wait(int first, bool for_write, int second, int ms, const sigset_t* mask);

// A time-out in milliseconds as the waits take it: none for a negative one.
inline const timespec* as_timespec(int ms, timespec& storage) {
    if (ms < 0) { return nullptr; }
    storage.tv_sec = ms / 1000;
    storage.tv_nsec = static_cast<long>(ms % 1000) * 1'000'000L;
    return &storage;
}

// A wait that failed, as errno tells.
inline readiness failure() {
    readiness r;
    r.what = errno == EINTR ? outcome::interrupted : outcome::failed;
    return r;
}

}  // namespace nt_console::posix::tty_wait::detail
