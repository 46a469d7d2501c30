// The reference for the slow-terminal benchmark: a plain per-frame loop that writes each frame's cell straight to
// the terminal (CUP, SGR, one glyph, one write() each), ends at a key with an ED clear and the same four-line banner,
// and leaves the key waiting. No screen buffer, no refresh: what most terminal toys do.
#include <array>
#include <cstdio>
#include <poll.h>
#include <random>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace {
bool key_waiting() {
    pollfd request{STDIN_FILENO, POLLIN, 0};
    return poll(&request, 1, 0) > 0;
}

void put(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(STDOUT_FILENO, bytes.data() + done, bytes.size() - done);
        if (n <= 0) { return; }
        done += static_cast<std::size_t>(n);
    }
}
}  // namespace

int main() {
    termios saved{};
    const bool terminal = tcgetattr(STDIN_FILENO, &saved) == 0;
    termios raw = saved;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (terminal) { (void)tcsetattr(STDIN_FILENO, TCSANOW, &raw); }
    constexpr std::array<int, 8> ansi{0, 4, 2, 6, 1, 5, 3, 7};
    std::mt19937 random(std::random_device{}());
    put("\x1b[0;37;40m\x1b[2J\x1b[?25l");
    while (!key_waiting()) {
        const unsigned x = random() % 80;
        const unsigned y = random() % 25;
        if (x == 79 && y == 24) { continue; }
        const unsigned fg = random() % 15;
        const unsigned bg = random() % 15;
        const auto ch = static_cast<char>('!' + random() % 94);
        put("\x1b[" + std::to_string(y + 1) + ';' + std::to_string(x + 1) + "H\x1b[" +
            std::to_string(((fg & 8U) != 0 ? 90 : 30) + ansi[fg & 7U]) + ';' +
            std::to_string(((bg & 8U) != 0 ? 100 : 40) + ansi[bg & 7U]) + 'm' + ch);
    }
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
    put(closing + "\x1b[0;37;40m");
    (void)tcdrain(STDOUT_FILENO);
    if (terminal) { (void)tcsetattr(STDIN_FILENO, TCSANOW, &saved); }
    return 0;
}
