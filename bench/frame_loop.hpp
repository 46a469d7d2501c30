// One step of the plain per-frame loop, the benchmarks' reference: shared by the frame_loop program and the
// in-process frame rate beside the saver's, so both measure the same loop. Its keyboard mode and closing are shared
// with key_sleeper.
#pragma once

#include <array>
#include <poll.h>
#include <random>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace bench {

// Writes all of `bytes` to `fd`, one write() at a time; gives up on an error.
inline void put(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) { return; }
        done += static_cast<std::size_t>(n);
    }
}

// One frame: false if a key waits on `in` (a poll() on every frame), else one random cell straight to `out` (CUP,
// SGR, one glyph, one write()); the bottom-right cell is skipped, since drawing it would scroll a terminal without
// deferred wrap.
inline bool plain_frame(std::mt19937& random, int in, int out) {
    pollfd request{in, POLLIN, 0};
    if (poll(&request, 1, 0) > 0) { return false; }
    constexpr std::array<int, 8> ansi{0, 4, 2, 6, 1, 5, 3, 7};
    const unsigned x = random() % 80;
    const unsigned y = random() % 25;
    if (x == 79 && y == 24) { return true; }
    const unsigned fg = random() % 15;
    const unsigned bg = random() % 15;
    const auto ch = static_cast<char>('!' + random() % 94);
    put(out, "\x1b[" + std::to_string(y + 1) + ';' + std::to_string(x + 1) + "H\x1b[" +
                 std::to_string(((fg & 8U) != 0 ? 90 : 30) + ansi[fg & 7U]) + ';' +
                 std::to_string(((bg & 8U) != 0 ? 100 : 40) + ansi[bg & 7U]) + 'm' + ch);
    return true;
}

// The keyboard read a key at a time, unechoed, as the reference programs take it; false where standard input is no
// terminal. `saved` gets the mode to put back.
inline bool raw_keyboard(termios& saved) {
    if (tcgetattr(STDIN_FILENO, &saved) != 0) { return false; }
    termios raw = saved;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    (void)tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    return true;
}

// The loop's closing: an ED clear and the four-line banner, each glyph in a random bright colour.
inline std::string closing(std::mt19937& random) {
    static constexpr std::array<const char*, 4> banner{
        "***********************************************", "*   Written for orvexss users, 2026           *",
        "*           Orvex screen saver                *", "***********************************************"};
    std::string bytes = "\x1b[0;37;40m\x1b[2J\x1b[20H";
    for (const char* line : banner) {
        for (const char* c = line; *c != '\0'; ++c) {
            bytes += "\x1b[" + std::to_string(91 + random() % 7) + 'm' + *c;
        }
        bytes += "\r\n";
    }
    return bytes + "\x1b[0;37;40m";
}

}  // namespace bench
