// The benchmarks' reference, in the slow-terminal table and the headline figures: a plain per-frame loop that writes
// each frame's cell straight to the terminal (CUP, SGR, one glyph, one write() each), ends at a key with an ED clear
// and the same four-line banner, and leaves the key waiting. No screen buffer, no refresh: what most terminal toys do.
#include "frame_loop.hpp"

#include <random>
#include <termios.h>
#include <unistd.h>

int main() {
    termios saved{};
    const bool terminal = bench::raw_keyboard(saved);
    std::mt19937 random(std::random_device{}());
    bench::put(STDOUT_FILENO, "\x1b[0;37;40m\x1b[2J\x1b[?25l");
    while (bench::plain_frame(random, STDIN_FILENO, STDOUT_FILENO)) {}
    bench::put(STDOUT_FILENO, bench::closing(random));
    (void)tcdrain(STDOUT_FILENO);
    if (terminal) { (void)tcsetattr(STDIN_FILENO, TCSANOW, &saved); }
    return 0;
}
