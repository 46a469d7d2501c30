// The signals whose handlers give the terminal back. Bytes leave with them blocked, so that no handler finds an
// element cut, and the handlers block them all while they run.
#pragma once

#include <array>
#include <csignal>
#include <cstddef>

namespace nt_console::posix::signal_set {

// The signals that end the program: their handlers restore the terminal, then take the default action.
inline constexpr std::array ending{SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL};
inline constexpr std::size_t ending_count = ending.size();

// The ending signals, the stop, the continue and the resize.
inline sigset_t handled() {
    sigset_t set;
    sigemptyset(&set);
    for (const int sig : ending) {
        sigaddset(&set, sig);
    }
    sigaddset(&set, SIGTSTP);
    sigaddset(&set, SIGCONT);
    sigaddset(&set, SIGWINCH);
    return set;
}

// The handled signals held for a scope: their handlers read and change what the scope changes.
struct held {
    sigset_t previous{};
    held() {
        const sigset_t block = handled();
        (void)pthread_sigmask(SIG_BLOCK, &block, &previous);
    }
    ~held() { (void)pthread_sigmask(SIG_SETMASK, &previous, nullptr); }
    held(const held&) = delete;
    held& operator=(const held&) = delete;
};

}  // namespace nt_console::posix::signal_set
