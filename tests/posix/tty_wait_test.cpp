// The waits on terminal descriptors, on a pty of the test's own: whichever of poll() and pselect() the build took,
// input, room, a hang-up, a closed descriptor and a signal let in by the mask read the same.
#include "tty_wait.hpp"

#include <array>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace tty_wait = nt_console::posix::tty_wait;
using tty_wait::outcome;

namespace {
// Opens both ends of a new pty. When any step fails `slave` stays -1, so each test asserts on it
// before use; the destructor closes whichever ends are still 0 or above.
struct pty_pair {
    int master = -1;
    int slave = -1;
    pty_pair() {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0) {
            // The slave can be opened only after grantpt() and unlockpt(). O_NOCTTY keeps it from
            // becoming the test's controlling terminal, whose hang-up would raise SIGHUP.
            slave = open(ptsname(master), O_RDWR | O_NOCTTY);
        }
    }
    // A copy would close the same two numbers a second time, perhaps after they were given to
    // other files.
    pty_pair(const pty_pair&) = delete;
    pty_pair& operator=(const pty_pair&) = delete;
    ~pty_pair() {
        for (const int fd : {master, slave}) {
            if (fd >= 0) { (void)close(fd); }
        }
    }
};

volatile std::sig_atomic_t handled = 0;
extern "C" void note_signal(int /*sig*/) { handled = 1; }
}  // namespace

TEST(tty_wait, input_room_and_the_second_descriptor) {
    pty_pair pty;
    ASSERT_GE(pty.slave, 0);
    std::array<int, 2> pipe_ends{};
    ASSERT_EQ(pipe(pipe_ends.data()), 0);

    EXPECT_EQ(tty_wait::readable(pty.slave, 0).what, outcome::timed_out);
    EXPECT_EQ(tty_wait::either_readable(pty.slave, pipe_ends[0], 30).what, outcome::timed_out);
    // Nothing has been written to the slave, so its output has room and even a wait of 0 ms finds
    // it ready.
    const tty_wait::readiness room = tty_wait::writable_or_readable(pty.slave, pipe_ends[0], 0);
    EXPECT_EQ(room.what, outcome::ready);
    EXPECT_TRUE(room.first);
    EXPECT_FALSE(room.second);

    ASSERT_EQ(write(pipe_ends[1], "a", 1), 1);
    const tty_wait::readiness message = tty_wait::either_readable(pty.slave, pipe_ends[0], 1000);
    EXPECT_EQ(message.what, outcome::ready);
    EXPECT_FALSE(message.first);
    EXPECT_TRUE(message.second);

    // A new pty starts in line mode: without the line feed the "k" would not count as input yet.
    // The pipe's byte is still unread, but this wait looks at the slave alone.
    ASSERT_EQ(write(pty.master, "k\n", 2), 2);
    const tty_wait::readiness key = tty_wait::readable(pty.slave, 1000);
    EXPECT_EQ(key.what, outcome::ready);
    EXPECT_TRUE(key.first);
    EXPECT_FALSE(key.hung_up);
    for (const int fd : pipe_ends) {
        (void)close(fd);
    }
}

TEST(tty_wait, a_hang_up_and_a_closed_descriptor_read_as_the_end) {
    pty_pair pty;
    ASSERT_GE(pty.slave, 0);
    (void)close(pty.master);
    // Keeps the destructor from closing this number again; the dup() below may reuse it.
    pty.master = -1;
    const tty_wait::readiness gone = tty_wait::readable(pty.slave, 1000);
    EXPECT_EQ(gone.what, outcome::ready);
    EXPECT_TRUE(gone.hung_up);  // with input too, from poll(): the read that follows finds the end

    // A number that was just valid and is now closed: poll() marks it POLLNVAL, pselect() fails
    // with EBADF, and both must read as a hang-up.
    const int closed = dup(pty.slave);
    ASSERT_GE(closed, 0);
    (void)close(closed);
    const tty_wait::readiness bad = tty_wait::readable(closed, 0);
    EXPECT_EQ(bad.what, outcome::ready);
    EXPECT_TRUE(bad.hung_up);
}

TEST(tty_wait, the_mask_lets_a_held_signal_in_for_the_wait_only) {
    pty_pair pty;
    ASSERT_GE(pty.slave, 0);
    struct sigaction action {};
    action.sa_handler = note_signal;
    sigemptyset(&action.sa_mask);
    struct sigaction previous {};
    // The handler goes in before the raise, since SIGUSR1's default action ends the process.
    ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);
    sigset_t usr1;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    sigset_t outside;
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &usr1, &outside), 0);
    handled = 0;
    (void)raise(SIGUSR1);  // held: it waits, pending

    EXPECT_EQ(tty_wait::readable(pty.slave, 0).what, outcome::timed_out);  // the thread's mask: still held
    EXPECT_EQ(handled, 0);
    // Starts from the mask in force before the block and removes SIGUSR1 explicitly, in case the
    // test was started with it blocked.
    sigset_t open_mask = outside;
    sigdelset(&open_mask, SIGUSR1);
    // The pending signal is delivered once the mask is swapped in, so the 5000 ms is only a
    // ceiling.
    EXPECT_EQ(tty_wait::readable(pty.slave, 5000, &open_mask).what, outcome::interrupted);
    EXPECT_EQ(handled, 1);
    sigset_t now;
    ASSERT_EQ(pthread_sigmask(SIG_SETMASK, nullptr, &now), 0);
    EXPECT_EQ(sigismember(&now, SIGUSR1), 1);  // held again after the wait

    (void)pthread_sigmask(SIG_SETMASK, &outside, nullptr);
    (void)sigaction(SIGUSR1, &previous, nullptr);
}
