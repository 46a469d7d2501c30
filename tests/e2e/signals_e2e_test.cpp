// The real program on a pty of our own, hit by an ending signal at a random moment of its run; stopped, continued and
// interrupted in its first moments, before a terminal that never answers could have.
#include "pty.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <iostream>
#include <map>
#include <random>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
namespace pty = e2e::pty;

namespace {
const std::string binary = ORVEXSS_BINARY;

enum class moment { start_up, frames, closing, shutdown };
constexpr std::array<const char*, 4> moment_names{"start-up", "frames", "closing", "shutdown"};
constexpr std::array<int, 4> ending_signals{SIGINT, SIGTERM, SIGHUP, SIGQUIT};

bool frames_began(const pty::session& s) { return s.output.size() > 200; }

// Whether a VT terminal fed `bytes` ends outside any escape sequence or UTF-8 character: where the shell's next bytes
// are read as text. ESC starts a sequence anywhere, CAN ends one anywhere.
bool ends_in_ground(const std::string& bytes) {
    enum class state { ground, escape, csi } at = state::ground;
    int continuation = 0;  // bytes still due of a UTF-8 character
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == 0x18 || c == 0x1B) {
            at = c == 0x1B ? state::escape : state::ground;
            continuation = 0;
        } else if (at == state::escape) {
            at = c == '[' ? state::csi : state::ground;
        } else if (at == state::csi) {
            if (c >= 0x40 && c <= 0x7E) { at = state::ground; }
        } else if (c >= 0x80 && c < 0xC0) {
            continuation = std::max(0, continuation - 1);
        } else {
            continuation = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        }
    }
    return at == state::ground && continuation == 0;
}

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

namespace {
using clock_type = std::chrono::steady_clock;

// The state letter of a process ("R", "S", "T", "Z"), or "gone", from Linux's /proc.
std::string process_state(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(in, text);
    return text.empty() ? std::string("gone") : text.substr(text.rfind(')') + 2, 1);
}

// Reads the saver's frames until its first request to the terminal has gone; false on the time-out.
bool first_request_sent(pty::session& s) {
    return pty::pump_until(
        s, [&] { return s.output.find("\x1b[6n") != std::string::npos; }, 5s);
}

double seconds_since(clock_type::time_point t) { return std::chrono::duration<double>(clock_type::now() - t).count(); }

// The end wait the manual gives for a terminal that has never answered: the answers still out are awaited 2 s after
// the first request at most. A busy machine may add a little.
constexpr double end_wait_never_answered = 2.0;
constexpr double busy_slack = 0.25;
}  // namespace

// A stop (SIGTSTP, as `kill -TSTP` or a job-control shell sends it: typed, Ctrl+Z is a key to the saver) in the
// first 2 s, on a pty that nothing behind answers, and a continue (SIGCONT): before the stop has taken effect, or
// after it, the stop coming while the first probes are still awaited (a terminal counts as mute after half a
// second) or later. The stop may cost the end wait, but the continue is never lost: the saver runs again, its frames
// go on, and the key ends it with the banner.
TEST(saver_on_a_mute_pty, a_stop_and_a_continue_in_the_first_moments_leave_it_running) {
    if (access("/proc/self/stat", R_OK) != 0) { GTEST_SKIP() << "no /proc/PID/stat to read process states from"; }
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("random seed " + std::to_string(seed));
    std::mt19937 random(seed);
    const auto ms = [&](int low, int high) {
        return std::chrono::milliseconds(std::uniform_int_distribution<int>(low, high)(random));
    };
    struct moments {
        const char* name;
        int stop_from;  // ms after the first request
        int stop_to;
        bool continue_first;
    };
    for (const moments& c :
         {moments{"the continue before the stop has taken effect", 100, 1500, true},
          moments{"a stop while the first probes are out, the continue after it", 100, 400, false},
          moments{"a stop once the terminal counts as mute, the continue after it", 700, 1500, false}}) {
        const auto stop_at = ms(c.stop_from, c.stop_to);
        SCOPED_TRACE(std::string(c.name) + ": the stop " + std::to_string(stop_at.count()) +
                     " ms after the first request");
        pty::options job;
        job.as_a_job = true;  // a group of its own, in the foreground: the stop can stop it
        pty::session s = pty::start({binary}, job);
        ASSERT_TRUE(first_request_sent(s)) << "no request to the terminal";
        const auto first_request = clock_type::now();
        pty::pump(s, stop_at);
        ASSERT_EQ(kill(s.job, SIGTSTP), 0);
        if (c.continue_first) {
            pty::pump(s, ms(0, 150));
            ASSERT_NE(process_state(s.job), "T") << "stopped already: the moment is not before the stop";
        } else {
            ASSERT_TRUE(pty::pump_until(
                s, [&] { return process_state(s.job) == "T"; }, 5s))
                << "it never stopped";
            const double stopped = seconds_since(first_request);
            std::cout << "  stopped " << stopped << " s after the first request\n";
            EXPECT_LE(stopped, end_wait_never_answered + busy_slack) << "the stop waited past the end wait";
            pty::pump(s, ms(0, 300));
        }
        ASSERT_EQ(kill(s.job, SIGCONT), 0);
        const std::size_t at_continue = s.output.size();
        const bool running = pty::pump_until(
            s, [&] { return s.output.size() > at_continue + 4096 && process_state(s.job) != "T"; },
            std::chrono::milliseconds(static_cast<int>((end_wait_never_answered + 1) * 1000)));
        EXPECT_TRUE(running) << "after the continue: state " << process_state(s.job) << ", "
                             << s.output.size() - at_continue << " bytes of frames";
        if (!running) {
            pty::end(s);
            continue;
        }
        pty::type(s, "q");
        ASSERT_TRUE(pty::wait_exit(s, 5s)) << "the key did not end it";
        EXPECT_TRUE(WIFEXITED(s.status) && WEXITSTATUS(s.status) == 0) << "status " << s.status;
        EXPECT_TRUE(banner_shown(s.output.substr(at_continue)));
        pty::end(s);
    }
}

// Ctrl+C in the first 2 s on a pty that nothing behind answers: the saver is gone within the end wait, and by the
// interrupt.
TEST(saver_on_a_mute_pty, ctrl_c_in_the_first_moments_ends_it_within_the_end_wait) {
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("random seed " + std::to_string(seed));
    std::mt19937 random(seed);
    for (int round = 0; round < 2; ++round) {
        pty::options job;
        job.as_a_job = true;  // as a shell starts it: the saver asks the terminal only then
        pty::session s = pty::start({binary}, job);
        ASSERT_TRUE(first_request_sent(s)) << "no request to the terminal";
        const auto first_request = clock_type::now();
        pty::pump(s, std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 1800)(random)));
        const auto interrupt = clock_type::now();
        pty::type(s, "\x03");
        ASSERT_TRUE(pty::wait_exit(s, 5s)) << "still running 5 s after Ctrl+C";
        const double gone = seconds_since(first_request);
        std::cout << "  Ctrl+C " << std::chrono::duration<double>(interrupt - first_request).count()
                  << " s after the first request: gone " << seconds_since(interrupt) << " s after it\n";
        EXPECT_TRUE(WIFSIGNALED(s.status) && WTERMSIG(s.status) == SIGINT) << "status " << s.status;
        EXPECT_LE(gone, end_wait_never_answered + busy_slack) << "gone past the end wait after the first request";
        pty::end(s);
    }
}

// Ctrl+C typed while the terminal is behind: the terminal driver drops what the terminal has not read, which may cut
// a sequence or a character in two; what the terminal reads last leaves none open for the shell's next bytes.
TEST(saver_on_a_pty, ctrl_c_on_a_terminal_behind_leaves_no_sequence_open) {
    constexpr int runs = 12;
    int open = 0;
    for (int run = 0; run < runs; ++run) {
        pty::session s = pty::start({binary});
        ASSERT_TRUE(pty::pump_until(
            s, [&] { return frames_began(s); }, 5s));
        std::this_thread::sleep_for(std::chrono::milliseconds(200 + 25 * run));  // not read: the pty fills up
        pty::type(s, "\x03");
        ASSERT_TRUE(pty::wait_exit(s, 5s)) << "still running 5 s after Ctrl+C, run " << run;
        EXPECT_TRUE(WIFSIGNALED(s.status) && WTERMSIG(s.status) == SIGINT) << "status " << s.status;
        if (!ends_in_ground(s.output)) { ++open; }
        pty::end(s);
    }
    EXPECT_EQ(open, 0) << "runs that left a sequence or a character open, of " << runs;
}
