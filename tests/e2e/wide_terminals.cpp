// Real terminal emulators under an X server of the test's own: the X server, xterm and VTE each running the real
// program in its shell, and their screens read back.
#include "wide_terminals.hpp"

#include "terminal.hpp"

#include <array>
#include <chrono>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

namespace e2e::wide {

namespace {
// The tool paths are build-time macros. An empty one means the tool was not found: start_x_server
// then starts nothing, and missing_tools names what is lacking so that a test can skip.
const std::string binary = ORVEXSS_BINARY;
const std::string xvfb = XVFB_PROGRAM;
const std::string xterm = XTERM_PROGRAM;
const std::string xdotool = XDOTOOL_PROGRAM;
const std::string python = PYTHON_WITH_VTE;
const std::string vte_run = VTE_RUN;

// A process of the test's own, ended by its pid alone.
struct child {
    // -1 while there is nothing to end, which is also what a failed fork leaves here.
    pid_t pid{-1};
    child() = default;
    child(const child&) = delete;
    child& operator=(const child&) = delete;
    ~child() { stop(); }
    void stop() {
        // The guard matters: kill with pid -1 signals every process we may signal, and with 0 our
        // own process group.
        if (pid <= 0) { return; }
        (void)kill(pid, SIGTERM);
        // Up to 100 polls 20 ms apart, so about 2 s for a clean end. The poll that sees the end
        // also reaps the child.
        for (int k = 0; k < 100 && waitpid(pid, nullptr, WNOHANG) == 0; ++k) {
            std::this_thread::sleep_for(20ms);
        }
        // 0 means still running. If the loop has already reaped the child, waitpid gives -1 here
        // and SIGKILL is left out, so a pid that the system may have reused gets no signal.
        if (waitpid(pid, nullptr, WNOHANG) == 0) {
            (void)kill(pid, SIGKILL);
            (void)waitpid(pid, nullptr, 0);
        }
        // Makes a second stop, such as the destructor's after an explicit call, do nothing.
        pid = -1;
    }
};

// Starts argv with `environment` in place of ours; standard input /dev/null, standard output to `out_fd` when given.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& environment, int out_fd = -1,
            int keep_fd = -1) {
    // The parent returns at once, with the child's pid or -1. Everything below runs in the child,
    // which ends in execve or _exit and does not return to the caller.
    const pid_t pid = fork();
    if (pid != 0) { return pid; }
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    // execve takes arrays ended by a null pointer. The entries point into the caller's strings,
    // which the child has as its own copy after fork.
    args.push_back(nullptr);
    std::vector<char*> env;
    env.reserve(environment.size() + 1);
    for (const auto& e : environment) {
        env.push_back(const_cast<char*>(e.c_str()));
    }
    env.push_back(nullptr);
    const int null_fd = open("/dev/null", O_RDWR);
    (void)dup2(null_fd, 0);
    if (out_fd >= 0) { (void)dup2(out_fd, 1); }
    // Descriptors the test has open, such as the read end of a pipe, must not leak into a program
    // that outlives this call. keep_fd stays open under the same number, because the number itself
    // is passed in argv.
    for (int fd = 3; fd < 256; ++fd) {
        if (fd != keep_fd) { (void)close(fd); }
    }
    // execve does not search PATH, so argv[0] has to be a path to the program.
    execve(args[0], args.data(), env.data());
    // _exit leaves out the exit handlers and stream flushing of the test process this child is a
    // copy of. 127 is the shell's status for a command not found.
    _exit(127);
}

// The X server of this test program, on the first display free.
struct x_server {
    child process;
    std::string display;  // ":N"
    std::string failure;
    x_server() {
        std::array<int, 2> p{};
        if (pipe(p.data()) != 0) { return; }
        // With -displayfd the server picks a free display itself and writes its number and a
        // newline to that descriptor, so no number is guessed here. -noreset keeps it from
        // resetting when the last client leaves, as happens between two runs.
        process.pid = spawn(
            {xvfb, "-displayfd", std::to_string(p[1]), "-nolisten", "tcp", "-noreset", "-screen", "0", "1024x768x24"},
            {"PATH=/usr/bin:/bin"}, -1, p[1]);
        (void)close(p[1]);
        std::string number;
        char c = 0;
        // Blocks until the server is ready to take clients. Our copy of the write end is closed by
        // now, so a server that dies early gives end of file instead of a read that waits forever.
        while (read(p[0], &c, 1) == 1 && c != '\n') {
            number += c;
        }
        (void)close(p[0]);
        if (number.empty()) {
            failure = "Xvfb gave no display";
        } else {
            display = ":" + number;
        }
    }
};

// Null before start_x_server, after stop_x_server, and when there is no Xvfb.
x_server* server = nullptr;

// Needs a started server, as it reads the display from it. This is the whole environment, so
// nothing of the user's session reaches the emulators; NO_AT_BRIDGE keeps GTK off the
// accessibility bus.
std::vector<std::string> x_environment(const std::string& locale) {
    return {"DISPLAY=" + server->display, "PATH=/usr/bin:/bin", "HOME=/tmp", "LC_ALL=" + locale, "NO_AT_BRIDGE=1"};
}

std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) {
        s.pop_back();
    }
    return s;
}

// A file that is not there reads as "", which the polls in run_xterm take as not written yet.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Decodes the UTF-8 character at i, which must be inside s, and moves i past it. For E2 96 88 the
// length is 3 and the mask 0xFF >> 4 = 0x0F leaves 2; the next bytes add 0x16 and 0x08, giving
// 0x96 and then 0x2588. In a character cut short, i ends beyond s, which ends the caller's loop.
char32_t next_code_point(const std::string& s, std::size_t& i) {
    const auto c = static_cast<unsigned char>(s[i]);
    const std::size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    char32_t u = length == 1 ? c : c & (0xFFU >> (length + 1));
    for (std::size_t k = 1; k < length && i + k < s.size(); ++k) {
        u = (u << 6U) | (static_cast<unsigned char>(s[i + k]) & 0x3FU);
    }
    i += length;
    return u;
}

// xterm's print-immediate file with colours: per line a DECSWL, then each character after its SGR.
screen parse_xterm_dump(const std::string& text) {
    screen s;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') { line.pop_back(); }
        std::vector<cell> cells;
        // The background carries over from cell to cell within a line and starts as black on each
        // new line.
        bool black = true;
        std::size_t i = 0;
        while (i < line.size()) {
            if (line[i] == '\x1b' && i + 1 < line.size() && line[i + 1] == '[') {
                std::size_t end = i + 2;
                // A control sequence ends at its first byte from 0x40 to 0x7E; what comes before
                // are parameters.
                while (end < line.size() && (line[end] < 0x40 || line[end] > 0x7E)) {
                    ++end;
                }
                if (end >= line.size() || line[end] != 'm') {
                    i = end + 1;  // not a colour: nothing of the screen
                    continue;
                }
                std::istringstream parameters(line.substr(i + 2, end - i - 2));
                std::string p;
                while (std::getline(parameters, p, ';')) {
                    // An empty parameter counts as 0: ESC[;44m first resets to black, then sets
                    // blue, so black ends up false. Foreground numbers such as 37 match none of
                    // the tests below.
                    const int n = p.empty() ? 0 : std::stoi(p);
                    if (n == 0 || n == 49) { black = true; }
                    if ((n >= 41 && n <= 47) || n >= 100) { black = false; }
                    if (n == 40) { black = true; }
                }
                i = end + 1;
            } else if (line[i] == '\x1b') {
                i += 3;  // DECSWL, ESC # 5, which begins each line
            } else {
                cells.push_back(cell{next_code_point(line, i), black});
            }
        }
        s.lines.push_back(cells);
    }
    // The dump holds one line per row, so more than 25 lines means that scrolled-off lines were
    // printed too.
    s.scrolled = s.lines.size() > static_cast<std::size_t>(rows);
    return s;
}

// A screen's cells that show something.
int printed(const screen& s) {
    int n = 0;
    for (const auto& line : s.lines) {
        for (const cell& c : line) {
            // Code 0 is the right half of a wide glyph and 0xA0 the no-break space; neither counts
            // as something shown.
            n += c.code != U' ' && c.code != 0 && c.code != 0xA0 ? 1 : 0;
        }
    }
    return n;
}
}  // namespace

void start_x_server() {
    // Without Xvfb the pointer stays null and x_server_failure gives "", so the test gets as far
    // as skipping instead of failing in its set-up.
    if (!xvfb.empty()) { server = new x_server(); }
}

void stop_x_server() {
    // Ends Xvfb too, through the destructor of its child member.
    delete server;
    server = nullptr;
}

std::string x_server_failure() { return server != nullptr ? server->failure : ""; }

std::string missing_tools(bool vte) {
    std::string missing;
    if (xvfb.empty()) { missing += "Xvfb (xvfb); "; }
    if (!vte && xterm.empty()) { missing += "xterm; "; }
    if (!vte && xdotool.empty()) { missing += "xdotool; "; }
    if (vte && python.empty()) { missing += "python3 with VTE (python3-gi, gir1.2-vte-2.91); "; }
    return missing;
}

std::string text_of(const std::vector<cell>& line) {
    std::string out;
    for (const cell& c : line) {
        out += c.code < 0x80 && c.code != 0 ? static_cast<char>(c.code) : '?';
    }
    return out;
}

run_result run_xterm(bool cjk, bool bytes) {
    run_result r;
    // Declared before the emulator, so destroyed after it: on each return xterm is ended first,
    // then its directory is removed.
    const e2e::scratch dir("orvexss-wide");
    static int serial = 0;
    // The window is looked up by title, so pid and serial keep this run's title apart from those
    // of earlier runs and other test processes.
    const std::string title = "orvexss-wide-" + std::to_string(getpid()) + "-" + std::to_string(++serial);
    const std::string dump = dir.path + "/dump";
    // The sleep after the status is written keeps the window open so that the closing screen can
    // still be printed.
    std::vector<std::string> argv{xterm,
                                  "-geometry",
                                  "80x25",
                                  "-title",
                                  title,
                                  cjk ? "-cjk_width" : "+cjk_width",
                                  bytes ? "+u8" : "-u8",
                                  "-xrm",
                                  "XTerm*VT100.translations: #override <Key>F12: print-immediate()",
                                  "-xrm",
                                  "XTerm*printFileImmediate: " + dump,
                                  "-xrm",
                                  "XTerm*printModeImmediate: 2",
                                  "-xrm",
                                  "XTerm*printOptsImmediate: 9",
                                  "-xrm",
                                  std::string("XTerm*allowC1Printable: ") + (bytes ? "true" : "false"),
                                  "-e",
                                  "/usr/bin/env",
                                  "LC_ALL=C.UTF-8",
                                  "/bin/sh",
                                  "-c",
                                  binary + "; echo $? > " + dir.path + "/status; exec sleep 60"};
    // This locale is xterm's own. The program gets C.UTF-8 through env in both modes, so with
    // `bytes` it writes UTF-8 to a terminal that does not decode it.
    const std::vector<std::string> env = x_environment(bytes ? "C" : "C.UTF-8");
    child emulator;
    emulator.pid = spawn(argv, env);
    int status = 0;
    // --sync waits until a matching window exists; timeout bounds that wait, and its non-zero
    // status ends up in the failure below.
    const std::string window = trimmed(
        e2e::run({"timeout", "10", xdotool, "search", "--sync", "--onlyvisible", "--name", title}, &status, &env));
    if (status != 0 || window.empty()) {
        r.failure = "no xterm window";
        return r;
    }
    // The keys go to the window that has the focus, and a window only takes it once it is shown: on a busy machine
    // the first tries may come too soon, so they go on until the focus is there.
    if (!e2e::wait_until(
            [&] {
                (void)e2e::run({xdotool, "windowfocus", window}, nullptr, &env);
                return trimmed(e2e::run({xdotool, "getwindowfocus"}, nullptr, &env)) == window;
            },
            10s)) {
        r.failure = "the xterm window never took the focus";
        return r;
    }
    // One screen: the key that prints it, then the file once whole.
    const auto take_screen = [&](screen& out) {
        (void)e2e::run({"sh", "-c", "rm -f \"$0\"*", dump});
        (void)e2e::run({xdotool, "key", "F12"}, nullptr, &env);
        std::string text;
        // Earlier dumps were deleted before the key was sent, so a file found here is a new one.
        const bool came = e2e::wait_until(
            [&] {
                DIR* d = opendir(dir.path.c_str());
                if (d == nullptr) { return false; }
                std::string name;
                while (const dirent* e = readdir(d)) {
                    // Matched by prefix, since xterm adds a timestamp to the name it is given.
                    if (std::string(e->d_name).rfind("dump", 0) == 0) { name = e->d_name; }
                }
                closedir(d);
                if (name.empty()) { return false; }
                text = read_file(dir.path + "/" + name);
                // A file still being written has fewer than 25 newlines, so it is read again on
                // the next poll.
                return std::count(text.begin(), text.end(), '\n') >= rows;
            },
            5s);
        // Parsed even when the wait ran out, so the caller has whatever arrived for its report.
        out = parse_xterm_dump(text);
        return came;
    };
    screen s;
    // More than 80 * 25 / 2 = 1000 cells must show something, which tells a drawn frame from a
    // shell or a window just opened. Each try presses F12 again.
    if (!e2e::wait_until([&] { return take_screen(s) && printed(s) > columns * rows / 2; }, 10s)) {
        r.failure = "no frames showed";
        return r;
    }
    std::this_thread::sleep_for(800ms);  // frames for a while: each cell has been drawn again and again
    // No return here: the program still has to get its key and end.
    if (!take_screen(r.mid)) { r.failure = "no screen mid-run"; }
    (void)e2e::run({xdotool, "key", "q"}, nullptr, &env);
    if (!e2e::wait_until([&] { return !read_file(dir.path + "/status").empty(); }, 10s)) {
        r.failure += "the run did not end; ";
    }
    r.status = trimmed(read_file(dir.path + "/status"));
    // The shell wrote the status after the program had drawn its last; xterm may still be reading it.
    (void)e2e::wait_until(
        [&] { return take_screen(r.end) && r.end.lines.size() > 19 && text_of(r.end.lines[19]).find("****") == 0; },
        3s);
    // The outcome of the last wait is dropped on purpose: if the banner did not come, r.end holds
    // the last screen taken and the caller's check describes it.
    return r;
}

run_result run_vte(int width) {
    run_result r;
    int status = 0;
    const std::vector<std::string> env = x_environment("C.UTF-8");
    // The script's whole output is collected before any of it is parsed. It is a stream of words:
    // "screen", a name, a scrolled flag and the cells row by row; "status" and a number; or
    // "timeout".
    std::istringstream out(e2e::run({python, vte_run, std::to_string(width), std::to_string(columns),
                                     std::to_string(rows), "--", "/bin/sh", "-c", binary + "; exit $?"},
                                    &status, &env));
    std::string word;
    while (out >> word) {
        if (word == "screen") {
            std::string name;
            int scrolled = 0;
            out >> name >> scrolled;
            screen s;
            s.scrolled = scrolled != 0;
            for (int y = 0; y < rows; ++y) {
                std::vector<cell> line;
                // Output that breaks off leaves short or empty rows, which the row length checks
                // of the tests then report.
                for (int x = 0; x < columns && out >> word; ++x) {
                    // CODE:RRGGBB, CODE "-" where nothing was drawn
                    const std::size_t colon = word.find(':');
                    const bool drawn = word[0] != '-';
                    const unsigned long code = drawn ? std::strtoul(word.c_str(), nullptr, 16) : ' ';
                    // For 2588:0000AA strtoul stops at the colon and gives 0x2588, and the part
                    // after it gives 0xAA, so the cell is not black. Without a colon the
                    // background counts as black.
                    const unsigned long background =
                        colon == std::string::npos ? 0 : std::strtoul(word.c_str() + colon + 1, nullptr, 16);
                    line.push_back(cell{static_cast<char32_t>(code), background == 0, drawn});
                }
                s.lines.push_back(line);
            }
            (name == "mid" ? r.mid : r.end) = s;
        } else if (word == "status") {
            out >> r.status;
        } else if (word == "timeout") {
            r.failure = "vte_run.py timed out";
            // Counts over the mid-run screen read so far; if none came before this word, there are
            // no lines and the count stays 0.
            int undrawn = 0;
            for (const auto& line : r.mid.lines) {
                undrawn +=
                    static_cast<int>(std::count_if(line.begin(), line.end(), [](const cell& c) { return !c.drawn; }));
            }
            if (undrawn > 0) {
                r.failure +=
                    ": the first full screen never came, " + std::to_string(undrawn) + " cells with nothing drawn";
            }
        }
    }
    // Appended, so that a timeout reported above is kept beside the exit status.
    if (status != 0) { r.failure += "vte_run.py ended with " + std::to_string(status); }
    return r;
}

}  // namespace e2e::wide
