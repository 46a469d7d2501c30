// console_tests.exe, the Windows back-end's tests on a real console, run by Wine in a private tmux server, which
// gives them their console and types the keys their keyboard test reads.
#include "terminal.hpp"

#include <gtest/gtest.h>
#include <string>

using namespace std::chrono_literals;

TEST(console_under_wine, windows_back_end_tests_pass) {
    e2e::tmux t(80, 25);
    const std::string d = t.path("");
    t.type_line(std::string(ORVEXSS_WINE_RUN) + " " + ORVEXSS_CONSOLE_TESTS + " --gtest_color=no; echo $? > " + d +
                "rc");
    ASSERT_TRUE(e2e::wait_until(
        [&] {
            return t.command({"capture-pane", "-p"}).find("RUN      ] windows_keyboard") != std::string::npos;
        },
        60s))
        << t.command({"capture-pane", "-p"});
    // Keys that Wine's console delivers as Windows does (Wine drops F1 to F12 and turns Alt+letter into the letter).
    t.keys({"a", "Up", "b"});
    ASSERT_TRUE(t.wait_for_file("rc", 30s));
    ASSERT_TRUE(e2e::wait_until([&] { return !t.read("rc").empty(); }, 5s));
    EXPECT_EQ(t.read("rc"), "0\n") << t.command({"capture-pane", "-p", "-S", "-100"});
}
