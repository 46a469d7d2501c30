// The real program on a pty of our own: its start, as a job or not, the pumping of what it sends, keys, resizes,
// its end, and what it leaves (the terminal's mode, its CPU time). The checks of its bytes are in pty_bytes.cpp.
#include "pty.hpp"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace e2e::pty {

namespace {
// Reads what is there within `wait_ms`; false when nothing came.
bool read_some(session& s, int wait_ms) {
    if (s.master < 0) { return false; }
    pollfd request{s.master, POLLIN, 0};
    // A hangup reported without POLLIN counts as nothing read, so false covers timeout, closed
    // terminal and error alike.
    if (poll(&request, 1, wait_ms) <= 0 || (request.revents & POLLIN) == 0) { return false; }
    std::array<char, 65536> buffer{};
    const ssize_t n = read(s.master, buffer.data(), buffer.size());
    if (n <= 0) { return false; }
    s.output.append(buffer.data(), static_cast<std::size_t>(n));
    return true;
}

// Remembers the exit, because a child can be waited for just once: a later waitpid would fail and
// the status would be lost. WNOHANG makes this a check, 0 makes it block until the child ends.
bool reap(session& s, int flags) {
    if (s.exited) { return true; }
    int status = 0;
    const pid_t r = waitpid(s.pid, &status, flags);
    if (r == s.pid) {
        s.exited = true;
        s.status = status;
    }
    return s.exited;
}

// Closes every descriptor from `lowest` up, after a fork: close_range() where there is one, else one close() each up
// to the limit (bounded: a limit of millions would cost seconds per start).
void close_from(int lowest) {
#if ORVEXSS_HAVE_CLOSE_RANGE
    (void)close_range(static_cast<unsigned>(lowest), ~0U, 0);
#else
    const long limit = sysconf(_SC_OPEN_MAX);
    const long top = limit < 0 || limit > 65536 ? 65536 : limit;
    for (long fd = lowest; fd < top; ++fd) {
        (void)close(static_cast<int>(fd));
    }
#endif
}

// As a job: the session leader forks the program into a group of its own, tells the test its pid on `job_pipe`,
// and waits for it without job control (a stop leaves it waiting), then ends as the program ended.
void lead_the_job(int job_pipe) {
    const pid_t job = fork();
    if (job == 0) {
        (void)setpgid(0, 0);
        sigset_t ttou;
        sigemptyset(&ttou);
        sigaddset(&ttou, SIGTTOU);
        (void)sigprocmask(SIG_BLOCK, &ttou, nullptr);  // taking the terminal from the background
        (void)tcsetpgrp(0, getpid());
        (void)close(job_pipe);
        return;  // the program's own start goes on
    }
    if (job > 0) { (void)setpgid(job, job); }
    (void)write(job_pipe, &job, sizeof job);
    close_from(3);
    int status = 0;
    while (job > 0 && waitpid(job, &status, 0) < 0 && errno == EINTR) {}
    if (job < 0 || !WIFSIGNALED(status)) { _exit(job < 0 ? 126 : WEXITSTATUS(status)); }
    (void)signal(WTERMSIG(status), SIG_DFL);
    (void)raise(WTERMSIG(status));
    _exit(128 + WTERMSIG(status));
}

[[noreturn]] void become(const std::vector<std::string>& argv, int slave, const options& how, int job_pipe) {
    (void)setsid();
    (void)ioctl(slave, TIOCSCTTY, 0);
    for (int fd = 0; fd < 3; ++fd) {
        (void)dup2(slave, fd);
    }
    if (how.as_a_job) { lead_the_job(job_pipe); }
    close_from(3);
    sigset_t none;
    sigemptyset(&none);
    (void)sigprocmask(SIG_SETMASK, &none, nullptr);
    for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGCONT, SIGWINCH, SIGPIPE, SIGTTOU, SIGTTIN}) {
        (void)signal(sig, SIG_DFL);
    }
    if (how.ignore_hangup) { (void)signal(SIGHUP, SIG_IGN); }
    for (const std::string& change : how.environment) {
        const std::size_t equals = change.find('=');
        if (equals == std::string::npos) {
            (void)unsetenv(change.c_str());
        } else {
            (void)setenv(change.substr(0, equals).c_str(), change.substr(equals + 1).c_str(), 1);
        }
    }
    const rlimit no_core{0, 0};
    (void)setrlimit(RLIMIT_CORE, &no_core);  // SIGQUIT's default action leaves no core file behind
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    (void)execv(args[0], args.data());
    _exit(127);
}

// The processes other than this one that hold the session's terminal open, one /proc stat line each; nothing where
// there is no /proc like Linux's.
std::string holders(const session& s) {
    struct stat terminal {};
    if (s.slave < 0 || fstat(s.slave, &terminal) != 0) { return ""; }
    std::string found;
    // readdir, not std::filesystem: processes come and go while /proc is read, and that is no error here.
    DIR* processes = opendir("/proc");
    if (processes == nullptr) { return ""; }
    while (const dirent* process = readdir(processes)) {
        const std::string pid = process->d_name;
        // Skips entries that are not process numbers, and this process, which holds the slave open
        // itself through s.slave.
        if (pid.find_first_not_of("0123456789") != std::string::npos || std::stoi(pid) == getpid()) { continue; }
        const std::string fds = "/proc/" + pid + "/fd";
        DIR* open_files = opendir(fds.c_str());
        // A process that has just ended, or whose descriptors we may not list, is passed over.
        if (open_files == nullptr) { continue; }
        while (const dirent* fd = readdir(open_files)) {
            struct stat held {};
            // stat follows the link in /proc to the open file itself. The device number identifies
            // the terminal, whichever path or descriptor it was opened through.
            if (stat((fds + "/" + fd->d_name).c_str(), &held) == 0 && S_ISCHR(held.st_mode) &&
                held.st_rdev == terminal.st_rdev) {
                std::ifstream stat_line("/proc/" + pid + "/stat");
                std::string line;
                std::getline(stat_line, line);
                found += line + '\n';
                break;
            }
        }
        closedir(open_files);
    }
    closedir(processes);
    return found;
}

}  // namespace

bool open_pty(int& master, int& slave, int columns, int rows) {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0) { return false; }
    // The slave can be opened only after grantpt and unlockpt have both succeeded on the master.
    const char* name = grantpt(master) == 0 && unlockpt(master) == 0 ? ptsname(master) : nullptr;
    slave = name != nullptr ? open(name, O_RDWR | O_NOCTTY) : -1;
    // The size is set before any child exists, so a program's first query already sees it.
    winsize size{};
    size.ws_col = static_cast<unsigned short>(columns);
    size.ws_row = static_cast<unsigned short>(rows);
    if (slave < 0 || ioctl(slave, TIOCSWINSZ, &size) != 0) {
        (void)close(master);
        if (slave >= 0) { (void)close(slave); }
        master = slave = -1;
        return false;
    }
    (void)fcntl(master, F_SETFD, FD_CLOEXEC);
    (void)fcntl(slave, F_SETFD, FD_CLOEXEC);
    return true;
}

session start(const std::vector<std::string>& argv, const options& how) {
    session s;
    if (!open_pty(s.master, s.slave, how.columns, how.rows)) { throw std::runtime_error("open_pty"); }
    (void)tcgetattr(s.slave, &s.before);
    std::array<int, 2> job_pipe{-1, -1};
    if (how.as_a_job && pipe(job_pipe.data()) != 0) { throw std::runtime_error("pipe"); }
    s.pid = fork();
    if (s.pid < 0) { throw std::runtime_error("fork"); }
    if (s.pid == 0) { become(argv, s.slave, how, job_pipe[1]); }
    s.job = s.pid;
    if (how.as_a_job) {
        (void)close(job_pipe[1]);
        pid_t job = -1;
        const bool told = read(job_pipe[0], &job, sizeof job) == static_cast<ssize_t>(sizeof job);
        (void)close(job_pipe[0]);
        if (!told || job <= 0) { throw std::runtime_error("the job did not start"); }
        s.job = job;
    }
    return s;
}

void pump(session& s, std::chrono::microseconds time) {
    const auto end = std::chrono::steady_clock::now() + time;
    for (auto now = std::chrono::steady_clock::now(); now < end; now = std::chrono::steady_clock::now()) {
        // Truncates to whole milliseconds: with 1.5 ms left poll waits 1 ms, then the last 0.5 ms
        // gives 0, where a sleep replaces a busy loop of empty polls.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count();
        if (!read_some(s, static_cast<int>(left))) {
            if (left == 0) { std::this_thread::sleep_until(end); }
        }
    }
}

// Tests the condition before each read, so one that already holds succeeds without reading, and
// new output is judged after at most about 5 ms of waiting.
bool pump_until(session& s, const std::function<bool()>& ready, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!ready()) {
        if (std::chrono::steady_clock::now() > end) { return false; }
        (void)read_some(s, 5);
    }
    return true;
}

// Written to the master, the bytes pass through the terminal's input handling like typed keys, so
// a control character may turn into a signal if the current mode says so.
void type(const session& s, const std::string& keys) {
    if (s.master >= 0) { (void)write(s.master, keys.data(), keys.size()); }
}

void resize(const session& s, int columns, int rows) {
    winsize size{};
    size.ws_col = static_cast<unsigned short>(columns);
    size.ws_row = static_cast<unsigned short>(rows);
    (void)ioctl(s.master, TIOCSWINSZ, &size);
}

// Keeps reading while it waits: a child blocked on a full terminal buffer would otherwise never
// get to exit. False means either that the child is still running or that output did not stop
// afterwards; s.exited tells the two apart.
bool wait_exit(session& s, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!reap(s, WNOHANG)) {
        if (std::chrono::steady_clock::now() > end) { return false; }
        // With the master closed read_some returns at once, so this sleep keeps the wait from
        // spinning.
        if (!read_some(s, 2) && s.master < 0) { std::this_thread::sleep_for(std::chrono::milliseconds(2)); }
    }
    // The last bytes may still be on their way through the terminal. A process the child left behind may go on
    // writing for ever: the drain is bounded, and the processes that still hold the terminal are named.
    const auto drained_by = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    // A silence of 20 ms counts as the end of the output.
    while (read_some(s, 20)) {
        if (std::chrono::steady_clock::now() > drained_by) {
            s.left_writing = holders(s);
            return false;
        }
    }
    return true;
}

// Closing the master hangs up the terminal for the child. The -1 turns later reads, typing and a
// second close into no-ops.
void close_master(session& s) {
    if (s.master >= 0) { (void)close(s.master); }
    s.master = -1;
}

void end(session& s) {
    if (s.pid > 0 && !reap(s, WNOHANG)) {
        // A job left running (or stopped) first: its leader waits for it, so its pid is still the job's own.
        if (s.job != s.pid && s.job > 0) { (void)kill(s.job, SIGKILL); }
        (void)kill(s.pid, SIGKILL);
        (void)reap(s, 0);
    }
    close_master(s);
    if (s.slave >= 0) { (void)close(s.slave); }
    s.slave = -1;
}

termios mode(const session& s) {
    termios t{};
    (void)tcgetattr(s.slave, &t);
    return t;
}

// Compares field by field, leaving out line speeds and any padding, which a memcmp of the structs
// would include.
bool same_mode(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           std::equal(std::begin(a.c_cc), std::end(a.c_cc), std::begin(b.c_cc));
}

// User plus system time in clock ticks, or -1 once the process is gone or a zombie.
long cpu_ticks(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(in, text)) { return -1; }
    // The program name in parentheses may itself hold spaces or parentheses, so counting starts
    // after the last ')'. For "42 (a b) S 1" the rest begins at "S", which is field 3; fields 14
    // and 15 are the two times added up.
    std::stringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    long total = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 3 && field == "Z") { return -1; }  // a zombie has ended
        if (i >= 14) { total += std::stol(field); }
    }
    return total;
}

}  // namespace e2e::pty
