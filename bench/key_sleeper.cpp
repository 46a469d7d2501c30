// The floor for a program that sleeps between refreshes, beside the per-frame loop in the slow-terminal table: it
// clears the screen, then only waits for a key in poll(), waking at the saver's refresh rate and drawing nothing,
// and at the key writes the loop's closing at once. What it takes from key to banner is what sleeping costs (waking
// the program, and the terminal's reader, which the loop's stream of frames keeps awake), with no work of its own.
#include "frame_loop.hpp"

#include <poll.h>
#include <random>
#include <termios.h>
#include <unistd.h>

int main() {
    termios saved{};
    const bool terminal = bench::raw_keyboard(saved);
    std::mt19937 random(std::random_device{}());
    bench::put(STDOUT_FILENO, "\x1b[0;37;40m\x1b[2J\x1b[?25l");
    constexpr int refresh_ms = 20;  // the saver's 50 refreshes a second
    for (;;) {
        pollfd request{STDIN_FILENO, POLLIN, 0};
        if (poll(&request, 1, refresh_ms) != 0) { break; }  // a key, a hang-up or an error: the run ends
    }
    bench::put(STDOUT_FILENO, bench::closing(random));
    (void)tcdrain(STDOUT_FILENO);
    if (terminal) { (void)tcsetattr(STDIN_FILENO, TCSANOW, &saved); }
    return 0;
}
