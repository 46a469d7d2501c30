// The Debian package as a user gets it: unpacked into a root of its own, its program run as tmux's lock command
// and as GNU screen's blanker, each multiplexer inside a private tmux pane that stands for the user's terminal.
#include "terminal.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <iostream>
#include <sstream>
#include <string>
#include <sys/stat.h>

using namespace std::chrono_literals;

namespace {
const std::string package_dir = ORVEXSS_PACKAGE_DIR;
const std::string package_bin = package_dir + "/root/usr/bin";

std::string deb_file() {
    std::string name = e2e::run({"sh", "-c", "ls \"$0\"/*.deb", package_dir});
    while (!name.empty() && name.back() == '\n') {
        name.pop_back();
    }
    return name;
}

void write_file(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

bool shows(const e2e::screen& s, const std::string& text) {
    for (std::size_t y = 0; y < s.rows.size(); ++y) {
        if (s.text(static_cast<int>(y)).find(text) != std::string::npos) { return true; }
    }
    return false;
}

// The saver has the whole terminal: the host's own screen is gone, and code page 437 glyphs arrive as UTF-8.
bool saver_showing(const e2e::screen& s) {
    if (s.printed() < 200 || shows(s, "ready")) { return false; }
    for (const auto& row : s.rows) {
        for (const e2e::cell& c : row) {
            if (c.glyph.size() > 1 && c.glyph != "\u00a0") { return true; }
        }
    }
    return false;
}

// The window or pane the multiplexer shows: it says it is ready, then reports the first key it reads.
const std::string reader_script = "echo ready; read -r -n 1 k; echo \"got [$k]\"; exec sleep 600\n";

// Ends what a test started inside the pane: a multiplexer server outlives the pane that started it.
struct stop_at_end {
    std::vector<std::string> argv;
    std::vector<std::string> environment;
    ~stop_at_end() { (void)e2e::run(argv, nullptr, &environment); }
};

std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }
}  // namespace

// What dpkg and apt read: the project's version, also the changelog's newest, dependencies computed from the program's
// libraries.
TEST(debian_package, is_described_as_built_and_apt_can_install_it) {
    const std::string deb = deb_file();
    ASSERT_FALSE(deb.empty());
    const std::string version = ORVEXSS_VERSION;
    EXPECT_EQ(first_line(e2e::run({"dpkg-deb", "-f", deb, "Version"})), version);
    const std::string changelog = package_dir + "/root/usr/share/doc/orvexss/changelog.gz";
    EXPECT_EQ(
        first_line(e2e::run({"sh", "-c", "gzip -dc \"$0\" | sed -n '1s/^orvexss (\\(.*\\)).*/\\1/p'", changelog})),
        version)
        << "the changelog's newest entry is not this version";
    const std::string depends = e2e::run({"dpkg-deb", "-f", deb, "Depends"});
    EXPECT_NE(depends.find("libc6"), std::string::npos) << depends;
    EXPECT_NE(depends.find("libstdc++6"), std::string::npos) << depends;
    int status = 0;
    const std::string plan = e2e::run({"apt-get", "install", "--simulate", "--no-install-recommends", deb}, &status);
    EXPECT_EQ(status, 0) << plan;
    EXPECT_NE(plan.find("Inst orvexss"), std::string::npos) << plan;
}

// The licence travels with the program: Debian's machine-readable copyright file names it as Expat and carries its
// whole text, word for word as LICENSE has it.
TEST(debian_package, carries_the_licence_in_its_copyright_file) {
    const std::string copyright = e2e::run({"cat", package_dir + "/root/usr/share/doc/orvexss/copyright"});
    EXPECT_EQ(first_line(copyright), "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/");
    EXPECT_NE(copyright.find("Files: *\nCopyright: 2026 The orvexss developers\nLicense: Expat\n"), std::string::npos)
        << copyright;
    // The stand-alone licence paragraph, its paragraph form undone: one leading space a line, " ." an empty line.
    const std::string heading = "\nLicense: Expat\n";
    const std::size_t paragraph = copyright.rfind(heading);
    ASSERT_NE(paragraph, std::string::npos) << copyright;
    std::istringstream body(copyright.substr(paragraph + heading.size()));
    std::string unfolded;
    for (std::string line; std::getline(body, line);) {
        ASSERT_EQ(line.substr(0, 1), " ") << "not a continuation line: " << line;
        unfolded += (line == " ." ? "" : line.substr(1)) + "\n";
    }
    const std::string licence = e2e::run({"sed", "-n", "/^Permission/,$p", ORVEXSS_SOURCE_DIR "/LICENSE"});
    ASSERT_FALSE(licence.empty());
    EXPECT_EQ(unfolded, licence);
}

TEST(packaged_program, reports_as_its_manual_says_when_output_is_not_a_terminal) {
    int status = 0;
    const std::string report = e2e::run({"sh", "-c", "\"$0\" 2>&1 >/dev/null", package_bin + "/orvexss"}, &status);
    EXPECT_EQ(status, 1);
    const std::string line = "raised NT_CONSOLE.BUFFER_INFO_ERROR : nt_console:176";
    EXPECT_EQ(report, "\r\n" + line + "\r\n");
    const std::vector<std::string> environment{"LC_ALL=C.UTF-8", "MANWIDTH=80", "PATH=/usr/bin:/bin"};
    const std::string manual =
        e2e::run({"man", "-l", package_dir + "/root/usr/share/man/man1/orvexss.1.gz"}, nullptr, &environment);
    EXPECT_NE(manual.find("EXIT STATUS"), std::string::npos) << manual;
    EXPECT_NE(manual.find(line), std::string::npos) << manual;
}

// The README's recipe, with the packaged program first in PATH: lock at once or after idle time (here one second,
// set before the session starts, as tmux arms the timer then), and the key that ends the saver goes on to the pane.
TEST(tmux_lock_command, ends_on_a_key_that_tmux_passes_to_the_pane) {
    for (const std::string trigger : {"lock-client", "lock-session", "lock-after-time"}) {
        SCOPED_TRACE(trigger);
        e2e::tmux t(80, 25);
        const std::string socket = t.path("inner.sock");
        const std::string idle = trigger == "lock-after-time" ? "1" : "300";
        write_file(t.path("tmux.conf"), "set -g lock-command orvexss\nset -g lock-after-time " + idle + "\n");
        write_file(t.path("pane.sh"), reader_script);
        const std::vector<std::string> environment{"PATH=/usr/bin:/bin", "HOME=/tmp", "LANG=C.UTF-8"};
        const stop_at_end end_inner{{"tmux", "-S", socket, "kill-server"}, environment};
        const auto inner = [&](const std::vector<std::string>& arguments) {
            std::vector<std::string> argv{"tmux", "-S", socket};
            argv.insert(argv.end(), arguments.begin(), arguments.end());
            return e2e::run(argv, nullptr, &environment);
        };
        t.type_line("PATH=" + package_bin + ":$PATH tmux -u -S " + socket + " -f " + t.path("tmux.conf") +
                    " new-session 'bash --norc --noprofile " + t.path("pane.sh") + "'");
        if (trigger != "lock-after-time") {
            ASSERT_TRUE(e2e::wait_until([&] { return shows(t.capture(), "ready"); }, 10s)) << "no pane";
            inner({trigger});
        }
        ASSERT_TRUE(e2e::wait_until([&] { return saver_showing(t.capture()); }, 10s)) << "the saver did not start";
        inner({"set-option", "-g", "lock-after-time", "0"});  // no second lock once the key has come

        t.keys({"q"});
        // The key goes on to the pane, unless it came while the saver was asking the terminal about its link (seldom
        // on a terminal near by): then the saver read it with the answer, and the pane gets a second once it is back.
        if (!e2e::wait_until([&] { return shows(t.capture(), "got [q]"); }, 3s) &&
            e2e::wait_until([&] { return t.capture().printed() < 100; }, 5s)) {
            std::cout << "  the key came while a request was out: read with its answer\n";
            t.keys({"q"});
        }
        ASSERT_TRUE(e2e::wait_until([&] { return shows(t.capture(), "got [q]"); }, 10s))
            << "the key did not reach the pane";
        EXPECT_LT(t.capture().printed(), 100) << "the saver's frames are still showing";  // the pane and status line
        EXPECT_EQ(t.format("#{cursor_flag}"), "1") << "tmux shows its cursor again";
    }
}

// The README's recipe, with the packaged program first in PATH: blank at once or after idle time; screen keeps the
// key that ends the blanker, so the window reads the next one.
TEST(screen_blanker, ends_on_a_key_that_screen_discards) {
    for (const std::string trigger : {"blanker", "idle"}) {
        SCOPED_TRACE(trigger);
        e2e::tmux t(80, 25);
        const std::string screens = t.path("screens");
        ASSERT_EQ(mkdir(screens.c_str(), 0700), 0);  // screen wants its socket directory private
        write_file(t.path("screenrc"), "startup_message off\nblankerprg orvexss\nidle 300 blanker\n");
        write_file(t.path("window.sh"), reader_script);
        const std::string session = "orvexss-e2e";
        const std::vector<std::string> environment{"PATH=/usr/bin:/bin", "HOME=/tmp", "LANG=C.UTF-8",
                                                   "SCREENDIR=" + screens};
        const stop_at_end end_screen{{"screen", "-S", session, "-X", "quit"}, environment};
        const auto command = [&](const std::vector<std::string>& arguments) {
            std::vector<std::string> argv{"screen", "-S", session, "-X"};
            argv.insert(argv.end(), arguments.begin(), arguments.end());
            return e2e::run(argv, nullptr, &environment);
        };
        t.type_line("SCREENDIR=" + screens + " PATH=" + package_bin + ":$PATH screen -c " + t.path("screenrc") +
                    " -S " + session + " bash --norc --noprofile " + t.path("window.sh"));
        ASSERT_TRUE(e2e::wait_until([&] { return shows(t.capture(), "ready"); }, 10s)) << "the window did not start";

        if (trigger == "idle") {
            command({"idle", "1"});
        } else {
            command({"blanker"});
        }
        ASSERT_TRUE(e2e::wait_until([&] { return saver_showing(t.capture()); }, 10s)) << "the saver did not start";
        command({"idle", "off"});  // no second blanker once the key has come

        t.keys({"q"});
        ASSERT_TRUE(e2e::wait_until(
            [&] {
                const e2e::screen s = t.capture();
                return shows(s, "ready") && s.printed() < 100;
            },
            10s))
            << "screen did not come back";
        EXPECT_EQ(t.format("#{cursor_flag}"), "1") << "screen shows its cursor again";
        t.keys({"z"});
        ASSERT_TRUE(e2e::wait_until([&] { return shows(t.capture(), "got ["); }, 10s));
        EXPECT_TRUE(shows(t.capture(), "got [z]")) << "the key that ended the blanker reached the window";
    }
}
