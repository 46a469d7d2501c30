// The real program on a pty of our own whose terminal goes away, and with its standard descriptors and controlling
// terminal taken away or pointed elsewhere.
#include "pty.hpp"
#include "terminal.hpp"

#include <array>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <iostream>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
namespace pty = e2e::pty;

namespace {
const std::string binary = ORVEXSS_BINARY;
const std::string title = "*           Orvex screen saver                *";

bool frames_began(const pty::session& s) { return s.output.size() > 200; }

// The title line where a normal end on 80 by 25 leaves it.
bool banner_shown(const std::string& output) {
    pty::grid g = pty::make_grid(80, 25, false);
    pty::feed(g, output);
    return pty::row_text(g, 21).substr(0, 47) == title;
}

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string report(const std::string& name, const std::string& message) {
    return "\r\nraised " + name + " : " + message + "\r\n";
}

}  // namespace

// Hung up while drawing, with SIGHUP at its default or ignored, and while the terminal reads or has stopped reading
// (the program then waits to write): the process is gone within a second.
TEST(saver_on_a_pty, a_terminal_that_goes_away_ends_the_run_within_a_second) {
    int runs = 0;
    for (const bool ignored : {false, true}) {
        for (const bool reading : {true, false}) {
            for (int repeat = 0; repeat < 3; ++repeat, ++runs) {
                const std::string label = std::string(ignored ? "SIGHUP ignored" : "SIGHUP default") +
                                          (reading ? ", terminal reading" : ", terminal not reading") + ", run " +
                                          std::to_string(repeat);
                pty::options how;
                how.ignore_hangup = ignored;
                pty::session s = pty::start({binary}, how);
                ASSERT_TRUE(pty::pump_until(
                    s, [&] { return frames_began(s); }, 5s))
                    << label;
                pty::pump(s, std::chrono::milliseconds(10 + 20 * repeat));
                if (!reading) { std::this_thread::sleep_for(300ms); }  // the terminal's buffer fills
                pty::close_master(s);
                const auto closed = std::chrono::steady_clock::now();
                const bool ended = pty::wait_exit(s, 1s);
                EXPECT_TRUE(ended) << label << ": still running a second after the hang-up";
                if (!ended) {
                    const long before = pty::cpu_ticks(s.pid);
                    std::this_thread::sleep_for(500ms);
                    ADD_FAILURE() << label << ": used " << pty::cpu_ticks(s.pid) - before << " ticks in 0.5 s";
                } else {
                    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - closed);
                    std::cout << "  " << label << ": ended in " << took.count() << " ms, "
                              << (WIFSIGNALED(s.status) ? "signal " + std::to_string(WTERMSIG(s.status))
                                                        : "status " + std::to_string(WEXITSTATUS(s.status)))
                              << '\n';
                    if (!ignored) { EXPECT_TRUE(WIFSIGNALED(s.status) && WTERMSIG(s.status) == SIGHUP) << label; }
                }
                pty::end(s);
            }
        }
    }
    EXPECT_EQ(runs, 12);
}

// Each surrounding either runs normally to the banner or ends with its report; never hangs, never spins; the pty
// it was started on keeps its mode and gets no byte unless it is standard output.
TEST(saver_on_a_pty, odd_descriptors_and_no_controlling_terminal_run_normally_or_report) {
    enum class outcome { key_ends, ends_alone, reports };
    struct sample {
        const char* name;
        std::string command;  // sh -c; ERR, OUT and RC stand for files of the case
        outcome expected;
        std::string error_report;  // standard error for reports
    };
    const std::string buffer_info = report("NT_CONSOLE.BUFFER_INFO_ERROR", "nt_console:176");
    const auto samples = std::to_array<sample>({
        {"standard input closed", "exec BIN <&-", outcome::key_ends, ""},
        {"standard error closed", "exec BIN 2>&-", outcome::key_ends, ""},
        {"standard input and error closed", "exec BIN <&- 2>&-", outcome::key_ends, ""},
        {"no controlling terminal", "exec NEW_SESSION BIN", outcome::key_ends, ""},
        {"no controlling terminal, standard error closed", "exec NEW_SESSION BIN 2>&-", outcome::key_ends, ""},
        {"no keyboard at all", "exec NEW_SESSION BIN </dev/null", outcome::ends_alone, ""},
        {"standard output a pipe", "{ BIN 2>ERR; echo $? >RC; } | cat >OUT", outcome::reports, buffer_info},
        {"standard output /dev/null", "exec BIN >/dev/null 2>ERR", outcome::reports, buffer_info},
        {"standard output a file", "exec BIN >OUT 2>ERR", outcome::reports, buffer_info},
        {"standard output closed", "exec BIN >&- 2>ERR", outcome::reports,
         report("NT_CONSOLE.INVALID_HANDLE_ERROR", "nt_console:344")},
        {"standard output closed, standard input closed", "exec BIN >&- <&- 2>ERR", outcome::reports,
         report("NT_CONSOLE.INVALID_HANDLE_ERROR", "nt_console:344")},
        {"standard output a pipe, standard error closed", "{ BIN 2>&-; echo $? >RC; } | cat >OUT", outcome::reports,
         ""},
        {"standard output and error a pipe nobody reads", "{ BIN 2>&1; echo $? >RC; } | true", outcome::reports, ""},
    });
    for (const sample& c : samples) {
        std::cout << "  " << c.name << std::endl;  // flushed: a case that never ends is named in the log
        const e2e::scratch files("orvexss-pty");
        std::string command = c.command;
        for (const auto& [mark, name] :
             {std::pair{"NEW_SESSION", std::string(NEW_SESSION_BINARY)}, std::pair{"BIN", binary},
              std::pair{"ERR", files.in("err")}, std::pair{"OUT", files.in("out")}, std::pair{"RC", files.in("rc")}}) {
            for (std::size_t at = command.find(mark); at != std::string::npos; at = command.find(mark)) {
                command.replace(at, std::string(mark).size(), name);
            }
        }
        pty::session s = pty::start({"/bin/sh", "-c", command});
        if (c.expected == outcome::key_ends) {
            EXPECT_TRUE(pty::pump_until(
                s, [&] { return frames_began(s); }, 5s))
                << c.name;
            pty::pump(s, 30ms);
            pty::type(s, "q");
        }
        ASSERT_TRUE(pty::wait_exit(s, 5s)) << c.name << ": still running\n" << s.left_writing;
        int status = WIFEXITED(s.status) ? WEXITSTATUS(s.status) : 128 + WTERMSIG(s.status);
        if (c.command.find("RC") != std::string::npos) { status = std::stoi(slurp(files.in("rc"))); }
        EXPECT_TRUE(pty::same_mode(pty::mode(s), s.before)) << c.name << ": terminal mode changed";
        EXPECT_EQ(pty::whole_elements(s.output), "") << c.name;
        switch (c.expected) {
        case outcome::key_ends:
        case outcome::ends_alone:
            EXPECT_EQ(status, 0) << c.name;
            EXPECT_TRUE(banner_shown(s.output)) << c.name;
            break;
        case outcome::reports:
            EXPECT_EQ(status, 1) << c.name;
            EXPECT_EQ(s.output, "") << c.name << ": the terminal got bytes";
            if (c.command.find("ERR") != std::string::npos) { EXPECT_EQ(slurp(files.in("err")), c.error_report); }
            if (c.command.find("OUT") != std::string::npos) { EXPECT_EQ(slurp(files.in("out")), "") << c.name; }
            break;
        }
        pty::end(s);
    }
}

// Standard output a terminal of its own while the keyboard is the controlling terminal: the frames and the banner go
// to the one, the keys come from the other, and each keeps its mode.
TEST(saver_on_a_pty, draws_on_its_standard_output_while_the_keyboard_is_another_terminal) {
    int master = -1;
    int slave = -1;
    ASSERT_TRUE(pty::open_pty(master, slave, 80, 25));
    termios output_before{};
    ASSERT_EQ(tcgetattr(slave, &output_before), 0);
    const std::string output_tty = ttyname(slave);
    pty::session keyboard = pty::start({"/bin/sh", "-c", "exec " + binary + " >" + output_tty});
    pty::session screen{};
    screen.master = master;
    ASSERT_TRUE(pty::pump_until(
        screen, [&] { return frames_began(screen); }, 5s));
    pty::pump(screen, 30ms);
    pty::type(keyboard, "q");
    const auto give_up = std::chrono::steady_clock::now() + 5s;
    bool ended = false;
    while (!(ended = pty::wait_exit(keyboard, 5ms)) && std::chrono::steady_clock::now() < give_up) {
        pty::pump(screen, 5ms);  // the program waits for room on its standard output
    }
    ASSERT_TRUE(ended);
    pty::pump(screen, 50ms);
    EXPECT_TRUE(WIFEXITED(keyboard.status) && WEXITSTATUS(keyboard.status) == 0) << keyboard.status;
    EXPECT_EQ(keyboard.output, "");
    EXPECT_TRUE(banner_shown(screen.output));
    EXPECT_EQ(pty::whole_elements(screen.output), "");
    EXPECT_TRUE(pty::same_mode(pty::mode(keyboard), keyboard.before));
    termios output_after{};
    ASSERT_EQ(tcgetattr(slave, &output_after), 0);
    EXPECT_TRUE(pty::same_mode(output_after, output_before));
    pty::end(keyboard);
    (void)close(master);
    (void)close(slave);
}
