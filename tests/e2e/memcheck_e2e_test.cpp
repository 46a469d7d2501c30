// The real program under valgrind's memcheck, on a pty of our own, from start to the banner.
#include "pty.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

using namespace std::chrono_literals;
namespace pty = e2e::pty;

TEST(saver_under_memcheck, a_whole_run_has_no_memory_error_and_no_leak) {
    std::string log = "/tmp/orvexss-memcheck-XXXXXX";
    const int fd = mkstemp(log.data());
    ASSERT_GE(fd, 0);
    (void)close(fd);
    // Any error, and any leak definite, indirect or possible, makes valgrind end with 99 instead of the run's status.
    pty::session s = pty::start(
        {VALGRIND_PROGRAM, "--error-exitcode=99", "--leak-check=full", "--show-leak-kinds=definite,indirect,possible",
         "--errors-for-leak-kinds=definite,indirect,possible", "--log-file=" + log, ORVEXSS_BINARY});
    EXPECT_TRUE(pty::pump_until(
        s, [&] { return s.output.size() > 2000; }, 60s))
        << "no frames appeared";
    pty::pump(s, 300ms);
    pty::type(s, "q");
    EXPECT_TRUE(pty::wait_exit(s, 60s));
    std::ifstream in(log);
    std::stringstream report;
    report << in.rdbuf();
    (void)unlink(log.c_str());
    EXPECT_TRUE(WIFEXITED(s.status) && WEXITSTATUS(s.status) == 0) << "status " << s.status << "\n" << report.str();
    EXPECT_NE(report.str().find("ERROR SUMMARY: 0 errors"), std::string::npos) << report.str();
    EXPECT_TRUE(pty::same_mode(pty::mode(s), s.before));
    pty::end(s);
}
