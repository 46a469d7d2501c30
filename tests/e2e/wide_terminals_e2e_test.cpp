// The real program in real terminal emulators that draw glyphs wide or read UTF-8 as bytes, under an X server of
// the test's own (Xvfb): xterm with -cjk_width; xterm in 8-bit mode with C1 bytes printable, which reads UTF-8 as
// bytes as Eterm does; VTE with its ambiguous width 2; and a narrow run of xterm and of VTE as the control. Each
// screen is read back mid-run and after the key: xterm's through its print-immediate action, bound to a key that
// sends the program nothing, VTE's through its own API (tests/emu/vte_run.py).
#include "cp437.hpp"
#include "measure.hpp"
#include "pty.hpp"
#include "terminal.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {
const std::string binary = ORVEXSS_BINARY;
const std::string xvfb = XVFB_PROGRAM;
const std::string xterm = XTERM_PROGRAM;
const std::string xdotool = XDOTOOL_PROGRAM;
const std::string python = PYTHON_WITH_VTE;
const std::string vte_run = VTE_RUN;
constexpr int columns = 80;
constexpr int rows = 25;

struct cell {
    char32_t code{U' '};  // 0: no character, the right half of a wide one
    bool black{true};     // the background is black
    bool drawn{true};     // false: nothing was drawn in the cell since the start (or an erase)
};

struct screen {
    bool scrolled{false};  // lines went into the scroll-back
    std::vector<std::vector<cell>> lines;
};

struct run_result {
    screen mid;
    screen end;
    std::string status;  // the program's exit status, as the shell saw it
    std::string failure;
};

// A process of the test's own, ended by its pid alone.
struct child {
    pid_t pid{-1};
    child() = default;
    child(const child&) = delete;
    child& operator=(const child&) = delete;
    ~child() { stop(); }
    void stop() {
        if (pid <= 0) { return; }
        (void)kill(pid, SIGTERM);
        for (int k = 0; k < 100 && waitpid(pid, nullptr, WNOHANG) == 0; ++k) {
            std::this_thread::sleep_for(20ms);
        }
        if (waitpid(pid, nullptr, WNOHANG) == 0) {
            (void)kill(pid, SIGKILL);
            (void)waitpid(pid, nullptr, 0);
        }
        pid = -1;
    }
};

// Starts argv with `environment` in place of ours; standard input /dev/null, standard output to `out_fd` when given.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& environment, int out_fd = -1,
            int keep_fd = -1) {
    const pid_t pid = fork();
    if (pid != 0) { return pid; }
    std::vector<char*> args;
    for (const auto& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    std::vector<char*> env;
    for (const auto& e : environment) {
        env.push_back(const_cast<char*>(e.c_str()));
    }
    env.push_back(nullptr);
    const int null_fd = open("/dev/null", O_RDWR);
    (void)dup2(null_fd, 0);
    if (out_fd >= 0) { (void)dup2(out_fd, 1); }
    for (int fd = 3; fd < 256; ++fd) {
        if (fd != keep_fd) { (void)close(fd); }
    }
    execve(args[0], args.data(), env.data());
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
        process.pid = spawn(
            {xvfb, "-displayfd", std::to_string(p[1]), "-nolisten", "tcp", "-noreset", "-screen", "0", "1024x768x24"},
            {"PATH=/usr/bin:/bin"}, -1, p[1]);
        (void)close(p[1]);
        std::string number;
        char c = 0;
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

x_server* server = nullptr;

std::vector<std::string> x_environment(const std::string& locale) {
    return {"DISPLAY=" + server->display, "PATH=/usr/bin:/bin", "HOME=/tmp", "LC_ALL=" + locale, "NO_AT_BRIDGE=1"};
}

std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) {
        s.pop_back();
    }
    return s;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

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
        bool black = true;
        std::size_t i = 0;
        while (i < line.size()) {
            if (line[i] == '\x1b' && i + 1 < line.size() && line[i + 1] == '[') {
                std::size_t end = i + 2;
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
    s.scrolled = s.lines.size() > static_cast<std::size_t>(rows);
    return s;
}

// A screen's cells that show something.
int printed(const screen& s) {
    int n = 0;
    for (const auto& line : s.lines) {
        for (const cell& c : line) {
            n += c.code != U' ' && c.code != 0 && c.code != 0xA0 ? 1 : 0;
        }
    }
    return n;
}

std::string text_of(const std::vector<cell>& line) {
    std::string out;
    for (const cell& c : line) {
        out += c.code < 0x80 && c.code != 0 ? static_cast<char>(c.code) : '?';
    }
    return out;
}

// xterm in its own X client, the program in its shell. `cjk` draws ambiguous-width glyphs wide; `bytes` runs it in
// 8-bit mode with the C1 bytes printable, which in a UTF-8 locale shows each byte of a glyph as one Latin-1
// character, as Eterm does.
run_result run_xterm(bool cjk, bool bytes) {
    run_result r;
    const e2e::scratch dir("orvexss-wide");
    static int serial = 0;
    const std::string title = "orvexss-wide-" + std::to_string(getpid()) + "-" + std::to_string(++serial);
    const std::string dump = dir.path + "/dump";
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
    const std::vector<std::string> env = x_environment(bytes ? "C" : "C.UTF-8");
    child emulator;
    emulator.pid = spawn(argv, env);
    int status = 0;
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
        const bool came = e2e::wait_until(
            [&] {
                DIR* d = opendir(dir.path.c_str());
                if (d == nullptr) { return false; }
                std::string name;
                while (const dirent* e = readdir(d)) {
                    if (std::string(e->d_name).rfind("dump", 0) == 0) { name = e->d_name; }
                }
                closedir(d);
                if (name.empty()) { return false; }
                text = read_file(dir.path + "/" + name);
                return std::count(text.begin(), text.end(), '\n') >= rows;
            },
            5s);
        out = parse_xterm_dump(text);
        return came;
    };
    screen s;
    if (!e2e::wait_until([&] { return take_screen(s) && printed(s) > columns * rows / 2; }, 10s)) {
        r.failure = "no frames showed";
        return r;
    }
    std::this_thread::sleep_for(800ms);  // frames for a while: each cell has been drawn again and again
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
    return r;
}

// VTE in a GTK window of tests/emu/vte_run.py: ambiguous-width glyphs `width` columns wide.
run_result run_vte(int width) {
    run_result r;
    int status = 0;
    const std::vector<std::string> env = x_environment("C.UTF-8");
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
                for (int x = 0; x < columns && out >> word; ++x) {
                    // CODE:RRGGBB, CODE "-" where nothing was drawn
                    const std::size_t colon = word.find(':');
                    const bool drawn = word[0] != '-';
                    const unsigned long code = drawn ? std::strtoul(word.c_str(), nullptr, 16) : ' ';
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
    if (status != 0) { r.failure += "vte_run.py ended with " + std::to_string(status); }
    return r;
}

// Mid-run: nothing scrolled, and each of the 25 rows holds 80 glyphs of one column each; `ambiguous_shown` tells
// whether the ambiguous-width glyphs show as themselves (a narrow terminal) or not at all (their stand-ins);
// `ascii_only` that nothing but ASCII shows.
std::string check_mid_run(const screen& s, bool ambiguous_shown, bool ascii_only) {
    std::ostringstream out;
    if (s.scrolled) { out << "lines went into the scroll-back; "; }
    if (s.lines.size() < static_cast<std::size_t>(rows)) { out << s.lines.size() << " rows; "; }
    int ambiguous = 0;
    int outside_ascii = 0;
    int undrawn = 0;
    for (std::size_t y = 0; y < s.lines.size() && y < static_cast<std::size_t>(rows); ++y) {
        const auto& line = s.lines[y];
        if (line.size() != static_cast<std::size_t>(columns)) {
            out << "row " << y << " has " << line.size() << " glyphs; ";
        }
        for (std::size_t x = 0; x < line.size(); ++x) {
            const char32_t u = line[x].code;
            if (!line[x].drawn) {
                ++undrawn;
                continue;
            }
            if (u == 0) {
                out << "a wide glyph at " << x - 1 << "," << y << "; ";
                continue;
            }
            outside_ascii += u >= 0x80 ? 1 : 0;
            const int byte = nt_console::cp437::from_unicode(u);
            ambiguous += byte >= 0 && nt_console::measure::ambiguous(static_cast<std::uint8_t>(byte)) ? 1 : 0;
        }
        if (out.tellp() > 300) { break; }
    }
    if (undrawn > 0) { out << undrawn << " cells with nothing drawn in them; "; }
    if (ambiguous_shown && ambiguous == 0) { out << "no ambiguous-width glyph shows; "; }
    if (!ambiguous_shown && ambiguous > 0) { out << ambiguous << " ambiguous-width glyphs show; "; }
    if (ascii_only && outside_ascii > 0) { out << outside_ascii << " glyphs outside ASCII show; "; }
    if (!ascii_only && outside_ascii == 0) { out << "no glyph outside ASCII shows; "; }
    return out.str();
}

// After the key: the banner from row 19 to 22, every other cell blank, all on black, nothing scrolled.
std::string check_closing(const screen& s) {
    std::ostringstream out;
    if (s.scrolled) { out << "lines went into the scroll-back; "; }
    if (s.lines.size() != static_cast<std::size_t>(rows)) { out << s.lines.size() << " rows; "; }
    for (std::size_t y = 0; y < s.lines.size() && y < static_cast<std::size_t>(rows); ++y) {
        const std::string want = y >= 19 && y <= 22 ? e2e::pty::banner_lines[y - 19] : "";
        std::string text = text_of(s.lines[y]);
        while (!text.empty() && text.back() == ' ') {
            text.pop_back();
        }
        if (text != want) { out << "row " << y << " is \"" << text << "\"; "; }
        for (std::size_t x = 0; x < s.lines[y].size(); ++x) {
            if (!s.lines[y][x].black) {
                out << "a background not black at " << x << "," << y << "; ";
                break;
            }
        }
        if (out.tellp() > 400) { break; }
    }
    return out.str();
}

std::string missing_tools(bool vte) {
    std::string missing;
    if (xvfb.empty()) { missing += "Xvfb (xvfb); "; }
    if (!vte && xterm.empty()) { missing += "xterm; "; }
    if (!vte && xdotool.empty()) { missing += "xdotool; "; }
    if (vte && python.empty()) { missing += "python3 with VTE (python3-gi, gir1.2-vte-2.91); "; }
    return missing;
}

class wide_terminals : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (!xvfb.empty()) { server = new x_server(); }
    }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    void SetUp() override {
        if (server != nullptr && !server->failure.empty()) { FAIL() << server->failure; }
    }
};
}  // namespace

TEST_F(wide_terminals, xterm_drawing_ambiguous_glyphs_wide_gets_their_stand_ins_and_an_exact_closing) {
    const std::string missing = missing_tools(false);
    if (!missing.empty()) { GTEST_SKIP() << "not installed: " << missing; }
    for (const bool cjk : {true, false}) {
        const std::string name = cjk ? "xterm -cjk_width" : "xterm, narrow";
        const run_result r = run_xterm(cjk, false);
        ASSERT_EQ(r.failure, "") << name;
        EXPECT_EQ(check_mid_run(r.mid, !cjk, false), "") << name << ", mid-run";
        EXPECT_EQ(check_closing(r.end), "") << name << ", after the key";
        EXPECT_EQ(r.status, "0") << name;
    }
}

TEST_F(wide_terminals, xterm_reading_utf8_as_bytes_gets_ascii_and_an_exact_closing) {
    const std::string missing = missing_tools(false);
    if (!missing.empty()) { GTEST_SKIP() << "not installed: " << missing; }
    const run_result r = run_xterm(false, true);
    ASSERT_EQ(r.failure, "");
    EXPECT_EQ(check_mid_run(r.mid, false, true), "") << "mid-run";
    EXPECT_EQ(check_closing(r.end), "") << "after the key";
    EXPECT_EQ(r.status, "0");
}

TEST_F(wide_terminals, vte_drawing_ambiguous_glyphs_wide_gets_their_stand_ins_and_an_exact_closing) {
    const std::string missing = missing_tools(true);
    if (!missing.empty()) { GTEST_SKIP() << "not installed: " << missing; }
    for (const int width : {2, 1}) {
        const std::string name = "VTE, ambiguous width " + std::to_string(width);
        const run_result r = run_vte(width);
        ASSERT_EQ(r.failure, "") << name;
        EXPECT_EQ(check_mid_run(r.mid, width == 1, false), "") << name << ", mid-run";
        EXPECT_EQ(check_closing(r.end), "") << name << ", after the key";
        EXPECT_EQ(r.status, "0") << name;
    }
}
