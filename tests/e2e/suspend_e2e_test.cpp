// The real program stopped and continued in a tmux pane by a job-control shell.
#include "terminal.hpp"

#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {
const std::string binary = ORVEXSS_BINARY;

std::string trimmed(std::string s) {
    while (!s.empty() && s.back() == '\n') {
        s.pop_back();
    }
    return s;
}

bool shows(const e2e::screen& s, const std::string& text) {
    for (std::size_t y = 0; y < s.rows.size(); ++y) {
        if (s.text(static_cast<int>(y)).find(text) != std::string::npos) { return true; }
    }
    return false;
}

// The state letter of a process ("R", "S", "T", "Z"), or "gone". A script that waits does not reap its child:
// there, ended is a zombie.
std::string process_state(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(in, text);
    return text.empty() ? std::string("gone") : text.substr(text.rfind(')') + 2, 1);
}

// Process states come from Linux's /proc: without it the tests that watch them are skipped.
bool process_states_known() { return access("/proc/self/stat", R_OK) == 0; }

// Frames cover the pane: many cells show characters and no line of the shell is left.
bool frames_showing(const e2e::screen& s) {
    return s.rows.size() == 25 && s.printed() > 300 && !shows(s, "STOPPED") && !shows(s, "$ ");
}
}  // namespace

// A shell with job control runs the saver; each SIGTSTP stops it with the terminal's mode given back to the shell;
// each fg sets the run's mode again and repaints the frames over what the shell wrote; a key still ends the run
// with the banner.
TEST(saver_in_tmux, stops_and_continues_with_the_shell_s_mode_while_stopped) {
    e2e::tmux t(80, 25);
    const std::string d = t.path("");
    {
        // A shell that keeps no mode of its own: an interactive one would put its mode back after a stop and hide a
        // fault, and bash in a script ends the script when a job it continued with fg stops again.
        std::ofstream script(t.path("script"));
        script << "set -m\n"
               << "stty -g > " << d << "before\n"
               << "sh -c 'echo $$ > " << d << "pid; exec " << binary << "'\n"
               << "rc=$?; n=0\n"
               << "while [ $rc -eq 148 ]; do\n"  // 128 + SIGTSTP: the job stopped
               << "  n=$((n + 1)); stty -g > " << d << "stopped$n; echo; echo STOPPED $n\n"
               << "  while [ ! -e " << d << "go$n ]; do sleep 0.02; done\n"
               << "  fg > /dev/null; rc=$?\n"
               << "done\n"
               << "echo $rc > " << d << "rc; stty -g > " << d << "after\n"
               << "bash -c 'read -r -n 1 -t 10 k; echo \"[$k]\"' > " << d << "key\n"
               << "while [ ! -e " << d << "done ]; do sleep 0.05; done\n";
    }
    t.type_line("sh " + t.path("script"));
    ASSERT_TRUE(e2e::wait_until([&] { return frames_showing(t.capture()); }, 10s)) << "no frames appeared";
    ASSERT_TRUE(e2e::wait_until([&] { return !t.read("pid").empty(); }, 5s));
    const pid_t pid = std::stoi(t.read("pid"));
    const std::string tty = t.format("#{pane_tty}");
    const auto mode_now = [&] { return e2e::run({"stty", "-g", "-F", tty}); };
    const std::string running = mode_now();
    const std::string before = t.read("before");
    ASSERT_NE(running, before) << "the run's mode is not set";
    for (int cycle = 1; cycle <= 3; ++cycle) {
        const std::string n = std::to_string(cycle);
        ASSERT_EQ(kill(pid, SIGTSTP), 0);
        ASSERT_TRUE(t.wait_for_file("stopped" + n, 5s)) << "cycle " << n << ": the job did not stop";
        ASSERT_TRUE(e2e::wait_until([&] { return !t.read("stopped" + n).empty(); }, 5s));
        EXPECT_EQ(t.read("stopped" + n), before) << "cycle " << n << ": the shell got the run's mode";
        EXPECT_TRUE(e2e::wait_until([&] { return shows(t.capture(), "STOPPED " + n); }, 5s));
        (void)e2e::run({"touch", t.path("go" + n)});
        EXPECT_TRUE(e2e::wait_until([&] { return mode_now() == running; }, 5s))
            << "cycle " << n << ": the run's mode is not set again";
        EXPECT_TRUE(e2e::wait_until([&] { return frames_showing(t.capture()); }, 5s))
            << "cycle " << n << ": the frames do not cover the shell's lines";
    }
    t.keys({"q"});
    // The file is there as soon as the shell opens it, before the read has had its key.
    ASSERT_TRUE(e2e::wait_until([&] { return !t.read("key").empty(); }, 10s));
    EXPECT_EQ(trimmed(t.read("rc")), "0");
    EXPECT_EQ(trimmed(t.read("key")), "[q]");
    EXPECT_EQ(t.read("after"), before);
    const e2e::screen s = t.capture();
    EXPECT_EQ(s.text(19).substr(0, 47), std::string(47, '*'));
    EXPECT_EQ(s.text(21).substr(0, 47), "*           Orvex screen saver                *");
    EXPECT_EQ(s.text(22).substr(0, 47), std::string(47, '*'));
    EXPECT_EQ(t.format("#{cursor_x},#{cursor_y}"), "0,24");
    (void)e2e::run({"touch", t.path("done")});
}

// Stopped, the shell holding the terminal, then SIGTERM and SIGCONT (as a shell's `kill %1` does): the program ends
// by the SIGTERM at once and leaves the shell's mode alone.
TEST(saver_in_tmux, a_stopped_run_ends_by_sigterm_when_continued_in_the_background) {
    if (!process_states_known()) { GTEST_SKIP() << "no /proc/PID/stat to read process states from"; }
    e2e::tmux t(80, 25);
    const std::string d = t.path("");
    {
        std::ofstream script(t.path("script"));
        script << "set -m\n"
               << "stty -g > " << d << "before\n"
               << "sh -c 'echo $$ > " << d << "pid; exec " << binary << "'\n"
               << "echo $? > " << d << "stopped\n"
               << "while [ ! -e " << d << "go ]; do sleep 0.02; done\n"
               << "stty -g > " << d << "after\n";
    }
    t.type_line("sh " + t.path("script"));
    ASSERT_TRUE(e2e::wait_until([&] { return frames_showing(t.capture()); }, 10s)) << "no frames appeared";
    ASSERT_TRUE(e2e::wait_until([&] { return !t.read("pid").empty(); }, 5s));
    const pid_t pid = std::stoi(t.read("pid"));
    ASSERT_EQ(kill(pid, SIGTSTP), 0);
    ASSERT_TRUE(e2e::wait_until([&] { return trimmed(t.read("stopped")) == "148"; }, 5s));
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    ASSERT_EQ(kill(pid, SIGCONT), 0);
    const auto state = [&] { return process_state(pid); };
    EXPECT_TRUE(e2e::wait_until([&] { return state() == "Z" || state() == "gone"; }, 1s))
        << "state " << state() << " a second after SIGTERM";
    if (state() != "Z" && state() != "gone") { (void)kill(pid, SIGKILL); }
    (void)e2e::run({"touch", t.path("go")});
    ASSERT_TRUE(t.wait_for_file("after", 5s));
    ASSERT_TRUE(e2e::wait_until([&] { return !t.read("after").empty(); }, 5s));
    EXPECT_EQ(t.read("after"), t.read("before"));
}

// Started in the background, it waits for the terminal (stopped by SIGTTOU, as any program that sets the mode
// there is); a shell's kill %1 (SIGTERM, then SIGCONT) then ends it at once, and the mode stays the shell's.
TEST(saver_in_tmux, a_run_started_in_the_background_ends_by_sigterm) {
    if (!process_states_known()) { GTEST_SKIP() << "no /proc/PID/stat to read process states from"; }
    e2e::tmux t(80, 25);
    const std::string d = t.path("");
    {
        std::ofstream script(t.path("script"));
        script << "set -m\n"
               << "stty -g > " << d << "before\n"
               << "sh -c 'echo $$ > " << d << "pid; exec " << binary << "' &\n"
               << "while [ ! -e " << d << "go ]; do sleep 0.02; done\n"
               << "stty -g > " << d << "after\n";
    }
    t.type_line("sh " + t.path("script"));
    ASSERT_TRUE(e2e::wait_until([&] { return !t.read("pid").empty(); }, 5s));
    const pid_t pid = std::stoi(t.read("pid"));
    const auto state = [&] { return process_state(pid); };
    ASSERT_TRUE(e2e::wait_until([&] { return state() == "T"; }, 5s)) << "state " << state();
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    ASSERT_EQ(kill(pid, SIGCONT), 0);
    EXPECT_TRUE(e2e::wait_until([&] { return state() == "Z" || state() == "gone"; }, 1s))
        << "state " << state() << " a second after SIGTERM";
    if (state() != "Z" && state() != "gone") { (void)kill(pid, SIGKILL); }
    (void)e2e::run({"touch", t.path("go")});
    ASSERT_TRUE(t.wait_for_file("after", 5s));
    ASSERT_TRUE(e2e::wait_until([&] { return !t.read("after").empty(); }, 5s));
    EXPECT_EQ(t.read("after"), t.read("before"));
}
