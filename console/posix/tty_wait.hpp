// Waiting on terminal descriptors: for input, for room to write, or for either of two descriptors. Every call is
// async-signal-safe, so the signal handlers wait with it too: it makes system calls only (poll, ppoll or pselect,
// and on the pselect path fcntl and the FIONREAD ioctl), keeps no state and allocates nothing.
#pragma once

#include <csignal>

namespace nt_console::posix::tty_wait {

enum class outcome : unsigned char {
    timed_out,    // nothing within the time
    ready,        // a descriptor asked about is ready: the record says which
    interrupted,  // a signal's handler ran (EINTR): the caller decides whether to wait again
    failed,       // any other error, errno says which
};

// What a wait saw. A negative descriptor is not watched, and never shows ready.
struct readiness {
    outcome what = outcome::timed_out;
    bool first = false;    // the first descriptor has input (or, for writable_or_readable, room for a write)
    bool second = false;   // the second has input, or hung up
    bool hung_up = false;  // the first hung up, has an error or is no open descriptor: reading it finds the end
};

// Waits at most `ms` milliseconds (negative: with no limit; 0: looks only) until `fd` has input or hangs up.
// With `mask`, that signal mask is the thread's during the wait only, swapped in and out atomically: a signal held
// outside then interrupts the wait, and none that comes just before the wait is lost.
readiness readable(int fd, int ms, const sigset_t* mask = nullptr);

// The same for two descriptors: until `first` or `second` has input or hangs up.
readiness either_readable(int first, int second, int ms, const sigset_t* mask = nullptr);

// Until `fd` has room for a write (or hangs up), or `other` has input (or hangs up).
readiness writable_or_readable(int fd, int other, int ms, const sigset_t* mask = nullptr);

}  // namespace nt_console::posix::tty_wait
