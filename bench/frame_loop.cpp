// The benchmarks' reference, in the slow-terminal table and the headline figures: a plain per-frame loop that writes
// each frame's cell straight to the terminal (CUP, SGR, one glyph, one write() each), ends at a key with an ED clear
// and the same four-line banner, and leaves the key waiting. No screen buffer, no refresh: what most terminal toys do.
#include "frame_loop.hpp"

#include <array>
#include <random>
#include <string>
#include <termios.h>
#include <unistd.h>

int main() {
    termios saved{};
    const bool terminal = tcgetattr(STDIN_FILENO, &saved) == 0;
    termios raw = saved;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (terminal) { (void)tcsetattr(STDIN_FILENO, TCSANOW, &raw); }
    std::mt19937 random(std::random_device{}());
    bench::put(STDOUT_FILENO, "\x1b[0;37;40m\x1b[2J\x1b[?25l");
    while (bench::plain_frame(random, STDIN_FILENO, STDOUT_FILENO)) {}
    static constexpr std::array<const char*, 4> banner{
        "***********************************************", "*   Written for orvexss users, 2026           *",
        "*           Orvex screen saver                *", "***********************************************"};
    std::string closing = "\x1b[0;37;40m\x1b[2J\x1b[20H";
    for (const char* line : banner) {
        for (const char* c = line; *c != '\0'; ++c) {
            closing += "\x1b[" + std::to_string(91 + random() % 7) + 'm' + *c;
        }
        closing += "\r\n";
    }
    bench::put(STDOUT_FILENO, closing + "\x1b[0;37;40m");
    (void)tcdrain(STDOUT_FILENO);
    if (terminal) { (void)tcsetattr(STDIN_FILENO, TCSANOW, &saved); }
    return 0;
}
