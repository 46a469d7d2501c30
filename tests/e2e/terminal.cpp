// Child processes and the private tmux server of the end-to-end tests.
#include "terminal.hpp"

#include <array>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Runs child programs and collects their standard output, then uses that to drive a tmux server on
// a socket of its own. The tmux constructor starts the server inside a scratch directory; later
// calls each run a short-lived tmux client against the same socket. A capture travels from the
// client's output through parse_capture into rows of cells, which the tests poll with wait_until.
// The destructor stops the server before the directory holding its socket and the test's files
// goes.
extern char** environ;  // NOLINT(readability-redundant-declaration): POSIX names it in no header

namespace e2e {

std::string run(const std::vector<std::string>& argv, int* status, const std::vector<std::string>* environment) {
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& a : argv) {
        // The pointers borrow the strings of argv, which must stay alive and unchanged until the
        // spawn returns; posix_spawnp only asks for non-const pointers.
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    std::vector<char*> env;
    if (environment != nullptr) {
        for (const auto& e : *environment) {
            env.push_back(const_cast<char*>(e.c_str()));
        }
        env.push_back(nullptr);
    }
    std::array<int, 2> out{};
    if (pipe(out.data()) != 0) { throw std::runtime_error("pipe"); }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // File actions run in the child in the order they are added, so the pipe becomes standard
    // output before its original descriptors are closed.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, out[1]);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = 0;
    const int failed =
        posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environment != nullptr ? env.data() : environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's copy of the write end has to go before the reading starts, or the read would
    // never see end of file.
    close(out[1]);
    std::string text;
    if (failed == 0) {
        std::array<char, 4096> buffer{};
        ssize_t n = 0;
        // Reading comes before waitpid: a child that writes more than the pipe holds would
        // otherwise block while we wait for it.
        while ((n = ::read(out[0], buffer.data(), buffer.size())) > 0) {
            text.append(buffer.data(), static_cast<std::size_t>(n));
        }
    }
    close(out[0]);
    int wstatus = 0;
    if (failed == 0) { waitpid(pid, &wstatus, 0); }
    // Gives -1 when nothing was spawned, the exit code after a normal end, and 128 plus the signal
    // otherwise, so SIGTERM (15) reads as 143.
    if (status != nullptr) {
        *status = failed != 0 ? -1 : (WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus));
    }
    return text;
}

// A row outside the screen, negative ones included, throws std::out_of_range. The result is in
// bytes, so offsets match columns only while the glyphs before them are single bytes.
std::string screen::text(int y) const {
    std::string out;
    for (const cell& c : rows.at(static_cast<std::size_t>(y))) {
        out += c.glyph;
    }
    return out;
}

int screen::printed() const {
    int n = 0;
    for (const auto& row : rows) {
        for (const cell& c : row) {
            // A no-break space looks blank too, so it does not count as printed.
            n += c.glyph != " " && c.glyph != "\u00a0" ? 1 : 0;
        }
    }
    return n;
}

scratch::scratch(const std::string& prefix) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = (base != nullptr && *base != '\0' ? std::string(base) : "/tmp") + "/" + prefix + "-XXXXXX";
    // mkdtemp fills in the X's in place. On failure path stays empty, which is what the tmux
    // constructor checks.
    if (mkdtemp(pattern.data()) != nullptr) { path = pattern; }
}

scratch::~scratch() {
    std::error_code ignored;
    if (!path.empty()) { (void)std::filesystem::remove_all(path, ignored); }
}

bool wait_until(const std::function<bool()>& ready, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    // The condition is tested before the clock, so even a zero timeout gets one try.
    while (!ready()) {
        if (std::chrono::steady_clock::now() > end) { return false; }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

namespace {
// This replaces the whole environment, so a locale or TMUX variable of the test process does not
// reach tmux.
std::vector<std::string> tmux_environment() {
    return {"LANG=C.UTF-8", "PATH=/usr/local/bin:/usr/bin:/bin", "HOME=/tmp", "TERM=xterm-256color"};
}
}  // namespace

tmux::tmux(int columns, int rows) {
    if (directory.path.empty()) { throw std::runtime_error("mkdtemp"); }
    socket_path = directory.in("tmux.sock");
    const auto env = tmux_environment();
    int status = 0;
    // The fixed prompt is what the constructor waits for, and without startup files nothing
    // changes it.
    const std::string shell =
        "env -i LANG=C.UTF-8 PATH=/usr/bin:/bin HOME=/tmp TERM=tmux PS1='$ ' bash --norc --noprofile";
    run({"tmux", "-u", "-S", socket_path, "-f", "/dev/null", "new-session", "-d", "-x", std::to_string(columns), "-y",
         std::to_string(rows), shell},
        &status, &env);
    if (status != 0) { throw std::runtime_error("tmux new-session failed"); }
    // Should this test process die without its destructor, the server ends itself, and the saver with it.
    command({"run-shell", "-b",
             "while kill -0 " + std::to_string(getpid()) + " 2>/dev/null; do sleep 0.5; done; tmux -S " + socket_path +
                 " kill-server"});
    // A status line would take a row from the pane, so it goes before the window is set to its
    // full size.
    command({"set-option", "-g", "status", "off"});
    command({"resize-window", "-x", std::to_string(columns), "-y", std::to_string(rows)});
    wait_until([this] { return capture().text(0).find('$') != std::string::npos; }, std::chrono::seconds(10));
}

tmux::~tmux() {
    // The directory is removed by its member, after this: the server first.
    try {
        const auto env = tmux_environment();
        run({"tmux", "-S", socket_path, "kill-server"}, nullptr, &env);
    } catch (const std::exception&) {
        // A destructor must not throw: a server we could not reach ends itself when this process has gone.
    }
}

std::string tmux::command(const std::vector<std::string>& arguments) const {
    std::vector<std::string> argv{"tmux", "-u", "-S", socket_path};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const auto env = tmux_environment();
    return run(argv, nullptr, &env);
}

void tmux::type_line(const std::string& line) const {
    // With -l the text is typed as it stands, even if it spells a key name; Enter therefore needs
    // a call of its own.
    command({"send-keys", "-l", line});
    command({"send-keys", "Enter"});
}

void tmux::keys(const std::vector<std::string>& names) const {
    std::vector<std::string> arguments{"send-keys"};
    arguments.insert(arguments.end(), names.begin(), names.end());
    command(arguments);
}

// -e keeps the colour sequences and -N the trailing spaces, so blank cells at the end of a row
// survive.
screen tmux::capture() const { return parse_capture(command({"capture-pane", "-p", "-e", "-N"})); }

std::string tmux::format(const std::string& pattern) const {
    std::string out = command({"display-message", "-p", pattern});
    while (!out.empty() && out.back() == '\n') {
        out.pop_back();
    }
    return out;
}

std::string tmux::path(const std::string& name) const { return directory.in(name); }

// A file that does not exist reads as empty, so callers can poll for content.
std::string tmux::read(const std::string& name) const {
    std::ifstream in(path(name), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Only existence is checked: a shell creates the file before the command writes to it.
bool tmux::wait_for_file(const std::string& name, std::chrono::milliseconds timeout) const {
    return wait_until([&] { return access(path(name).c_str(), F_OK) == 0; }, timeout);
}

screen parse_capture(const std::string& captured) {
    screen s;
    std::vector<cell> row;
    // Colours carry over from cell to cell and across line ends until a sequence changes them; -1
    // is the terminal's default.
    int fg = -1;
    int bg = -1;
    for (std::size_t i = 0; i < captured.size();) {
        const auto c = static_cast<unsigned char>(captured[i]);
        if (c == '\n') {
            s.rows.push_back(row);
            row.clear();
            ++i;
        } else if (c == 0x1b && i + 1 < captured.size() && captured[i + 1] == '[') {
            std::size_t end = i + 2;
            while (end < captured.size() && (captured[end] < 0x40 || captured[end] > 0x7e)) {
                ++end;
            }
            // Only sequences ending in m change colours; others are skipped. ESC[1;31;44m sets fg
            // to 31 and bg to 44, and the 1 has no effect.
            if (end < captured.size() && captured[end] == 'm') {
                std::stringstream params(captured.substr(i + 2, end - i - 2));
                std::string p;
                bool any = false;
                while (std::getline(params, p, ';')) {
                    any = true;
                    const int n = p.empty() ? 0 : std::stoi(p);
                    if (n == 0) {
                        fg = bg = -1;
                    } else if ((n >= 30 && n <= 37) || (n >= 90 && n <= 97)) {
                        fg = n;
                    } else if ((n >= 40 && n <= 47) || (n >= 100 && n <= 107)) {
                        bg = n;
                    } else if (n == 39) {
                        fg = -1;
                    } else if (n == 49) {
                        bg = -1;
                    }
                }
                // ESC[m has no parameters, so the loop never runs, yet it means a full reset.
                if (!any) { fg = bg = -1; }
            }
            // For a sequence cut off by the end of the text this lands past the size and ends the
            // loop.
            i = end + 1;
        } else {
            // The lead byte gives the UTF-8 length: 0xE2 is below 0xF0, so three bytes form one
            // cell.
            std::size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
            row.push_back(cell{captured.substr(i, length), fg, bg});
            i += length;
        }
    }
    // Keeps a last line without a newline; a capture that ends in one gets no extra empty row.
    if (!row.empty()) { s.rows.push_back(row); }
    return s;
}

}  // namespace e2e
