// The run's terminal mode and the signal handlers that give it back.
#include "terminal_mode.hpp"

#include "answers.hpp"
#include "signal_set.hpp"
#include "writer.hpp"

#include <array>
#include <cerrno>
#include <csignal>
#include <termios.h>
#include <unistd.h>

namespace nt_console::posix::terminal_mode {

namespace {
int mode_fd = -1;
termios saved_mode{};
termios run_mode{};
volatile std::sig_atomic_t mode_changed = 0;  // read by the signal handlers
volatile std::sig_atomic_t size_changed = 1;  // set by SIGWINCH: the next buffer query asks the terminal
volatile std::sig_atomic_t repaint_wanted = 0;

std::array<struct sigaction, signal_set::ending_count> previous_ending{};
struct sigaction previous_tstp {};
struct sigaction previous_cont {};
struct sigaction previous_winch {};
bool handlers_installed = false;

// Whether the mode is ours to change now: always on a terminal that is not our controlling one, on ours only from
// the foreground. From the background the mode is the shell's, and the terminal would stop us with SIGTTOU inside
// a handler that holds the ending signals: a stopped job continued by `kill %1` then never took its SIGTERM.
bool mode_ours() {
    const pid_t foreground = tcgetpgrp(mode_fd);
    return foreground < 0 || foreground == getpgrp();
}

// Async-signal-safe: tcgetpgrp, getpgrp and tcsetattr only.
void restore_mode() {
    if (mode_changed != 0 && mode_ours()) {
        (void)tcsetattr(mode_fd, TCSANOW, &saved_mode);  // TCSANOW, not TCSAFLUSH: a waiting key stays
    }
}

void apply_mode() {
    if (mode_changed != 0 && mode_ours()) { (void)tcsetattr(mode_fd, TCSANOW, &run_mode); }
}

// The signals that end the run as a user does (Ctrl+C, SIGTERM, a hang-up, Ctrl+\\ sent by kill): the terminal's
// answers still on their way are taken first, within the bounded wait. A fault is not waited on.
bool settles_first(int sig) { return sig == SIGINT || sig == SIGTERM || sig == SIGHUP || sig == SIGQUIT; }

extern "C" void restore_and_reraise(int sig) {  // installed with SA_RESETHAND: raise() takes the default action
    const int saved_errno = errno;
    writer::send_carried_now();
    writer::end_cut_now();
    if (settles_first(sig) && mode_changed != 0) { answers::settle_now(false); }  // in the run's mode: none is echoed
    restore_mode();
    (void)raise(sig);
    errno = saved_errno;
}

extern "C" void suspend(int /*sig*/) {
    const int saved_errno = errno;
    writer::send_carried_now();
    writer::end_cut_now();
    if (mode_changed != 0) { answers::settle_now(true); }  // the shell reads the terminal while we are stopped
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
    // A continue sent while the answers were being taken found us running and woke nothing: its handler waits,
    // held. The stop and the continue have both come, so the run goes on without stopping.
    sigset_t pending;
    if (sigpending(&pending) != 0 || sigismember(&pending, SIGCONT) != 1) {
        (void)raise(SIGTSTP);  // stops here until SIGCONT
    }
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
}  // namespace

void install_handlers() {
    size_changed = 0;
    repaint_wanted = 0;
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_mask = signal_set::handled();
    for (std::size_t i = 0; i < signal_set::ending_count; ++i) {
        (void)sigaction(signal_set::ending[i], nullptr, &previous_ending[i]);
        if (previous_ending[i].sa_handler == SIG_IGN) {
            continue;  // an ignored signal stays ignored (nohup, background jobs)
        }
        action.sa_handler = restore_and_reraise;
        action.sa_flags = SA_RESETHAND;
        (void)sigaction(signal_set::ending[i], &action, nullptr);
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
    for (std::size_t i = 0; i < signal_set::ending_count; ++i) {
        (void)sigaction(signal_set::ending[i], &previous_ending[i], nullptr);
    }
    (void)sigaction(SIGTSTP, &previous_tstp, nullptr);
    (void)sigaction(SIGCONT, &previous_cont, nullptr);
    (void)sigaction(SIGWINCH, &previous_winch, nullptr);
    handlers_installed = false;
}

void take(int fd) {
    mode_fd = fd;
    if (fd < 0 || tcgetattr(fd, &saved_mode) != 0) { return; }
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
    if (tcsetattr(fd, TCSANOW, &run_mode) != 0) { mode_changed = 0; }
}

void give_back() {
    // Restored for good: a SIGCONT or a stop between the two steps would set the run's mode again.
    const sigset_t block = signal_set::handled();
    sigset_t previous;
    (void)pthread_sigmask(SIG_BLOCK, &block, &previous);
    restore_mode();
    mode_changed = 0;
    (void)pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

bool take_size_change() {
    if (size_changed == 0) { return false; }
    size_changed = 0;
    return true;
}

void want_size() { size_changed = 1; }

bool repaint_pending() { return repaint_wanted != 0; }

bool take_repaint() {
    if (repaint_wanted == 0) { return false; }
    repaint_wanted = 0;
    return true;
}

}  // namespace nt_console::posix::terminal_mode
