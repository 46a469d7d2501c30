// The real program on a pty of our own, hit by an ending signal at a random moment of its run.
#include "pty.hpp"

#include <array>
#include <csignal>
#include <gtest/gtest.h>
#include <iostream>
#include <map>
#include <random>
#include <sys/wait.h>
#include <thread>

using namespace std::chrono_literals;
namespace pty = e2e::pty;

namespace {
const std::string binary = ORVEXSS_BINARY;

enum class moment { start_up, frames, closing, shutdown };
constexpr std::array<const char*, 4> moment_names{"start-up", "frames", "closing", "shutdown"};
constexpr std::array<int, 4> ending_signals{SIGINT, SIGTERM, SIGHUP, SIGQUIT};

bool frames_began(const pty::session& s) { return s.output.size() > 200; }

// The banner's title line stands where a normal end on 80 by 25 leaves it.
bool banner_shown(const std::string& output) {
    pty::grid g = pty::make_grid(80, 25, false);
    pty::feed(g, output);
    return pty::row_text(g, 21).substr(0, 47) == "*           Orvex screen saver                *";
}
}  // namespace

// Each run ends by its signal, or with status 0 when the signal came after the program's work; the terminal mode
// is as before; what reached the terminal is whole sequences and characters.
TEST(saver_on_a_pty, an_ending_signal_at_any_moment_leaves_the_terminal_as_before) {
    constexpr int runs = 240;
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("random seed " + std::to_string(seed));
    std::mt19937 random(seed);
    const auto between = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    std::map<std::string, int> outcomes;
    for (int run = 0; run < runs; ++run) {
        const auto when = static_cast<moment>(run % 4);
        const int sig = ending_signals[static_cast<std::size_t>(run / 4 % 4)];
        const std::string label = std::string(moment_names[static_cast<std::size_t>(when)]) + ", signal " +
                                  std::to_string(sig) + ", run " + std::to_string(run);
        pty::session s = pty::start({binary});
        switch (when) {
        case moment::start_up:
            if (run / 16 % 2 == 0) {
                std::this_thread::sleep_for(std::chrono::microseconds(between(0, 3000)));
            } else {
                // Right as the program changes the terminal mode: the narrowest moment of its start-up.
                const auto give_up = std::chrono::steady_clock::now() + 5s;
                while (pty::same_mode(pty::mode(s), s.before) && std::chrono::steady_clock::now() < give_up) {}
            }
            break;
        case moment::frames:
            EXPECT_TRUE(pty::pump_until(
                s, [&] { return frames_began(s); }, 5s))
                << label;
            pty::pump(s, std::chrono::microseconds(between(0, 40000)));
            break;
        case moment::closing:
            EXPECT_TRUE(pty::pump_until(
                s, [&] { return frames_began(s); }, 5s))
                << label;
            pty::type(s, "q");
            std::this_thread::sleep_for(std::chrono::microseconds(between(100, 900)));
            break;
        case moment::shutdown:
            EXPECT_TRUE(pty::pump_until(
                s, [&] { return frames_began(s); }, 5s))
                << label;
            pty::type(s, "q");
            std::this_thread::sleep_for(std::chrono::microseconds(between(900, 4000)));
            break;
        }
        (void)kill(s.pid, sig);
        ASSERT_TRUE(pty::wait_exit(s, 3s)) << label << ": still running";
        const bool by_signal = WIFSIGNALED(s.status) && WTERMSIG(s.status) == sig;
        const bool finished = WIFEXITED(s.status) && WEXITSTATUS(s.status) == 0;
        if (finished) {
            EXPECT_TRUE(when == moment::closing || when == moment::shutdown) << label;
            EXPECT_TRUE(banner_shown(s.output)) << label << ": status 0 without the banner";
        }
        EXPECT_TRUE(by_signal || finished) << label << ": status " << s.status;
        EXPECT_TRUE(pty::same_mode(pty::mode(s), s.before)) << label << ": terminal mode changed";
        EXPECT_EQ(pty::whole_elements(s.output), "") << label;
        ++outcomes[std::string(moment_names[static_cast<std::size_t>(when)]) +
                   (by_signal ? " by signal" : " status 0")];
        pty::end(s);
    }
    for (const auto& [what, n] : outcomes) {
        std::cout << "  " << what << ": " << n << '\n';
    }
}
