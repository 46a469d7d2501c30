// orvexss.exe started by console_launcher.exe, a parent that sets the console up, watches it through the run and
// looks at it afterwards, run by Wine in a private tmux server. Wine ignores virtual-terminal processing and writes
// Latin-1 whatever the code page, so what the saver's bytes look like cannot show here; but Wine stores and reports
// the output mode and the code page of the console the two programs share, and the launcher keeps that console, and
// the key waiting in it, after the saver has ended.
#include "terminal.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <string>

using namespace std::chrono_literals;

namespace {
const std::string wine_run = ORVEXSS_WINE_RUN;

// The same file as Wine's Windows programs name it: its drive Z: is the root.
std::string windows_path(std::string path) {
    std::replace(path.begin(), path.end(), '/', '\\');
    return "Z:" + path;
}

struct setup {
    const char* mode;       // the output mode the launcher sets
    const char* code_page;  // the output code page the launcher sets
    const char* output;     // console | read-only
    const char* errors;     // console | pipe
};

// A run of the saver under the launcher in a pane of its own; `results` reads what the launcher saw.
class launched {
  public:
    explicit launched(const setup& s) : pane_(80, 25) {
        pane_.type_line(wine_run + " " + ORVEXSS_LAUNCHER + " '" + windows_path(pane_.path("results")) + "' " + s.mode +
                        " " + s.code_page + " " + s.output + " " + s.errors + " '" + windows_path(ORVEXSS_EXE) + "'");
    }
    // The launcher has seen the saver's clear, its cursor and many frames. The first Wine program of a build may
    // have to make the prefix first.
    [[nodiscard]] bool drawing() const { return pane_.wait_for_file("results.drawing", 60s); }
    void keys(const std::vector<std::string>& names) const { pane_.keys(names); }

    // key=value lines; empty when the launcher wrote none in time.
    [[nodiscard]] std::map<std::string, std::string> results() const {
        std::map<std::string, std::string> values;
        if (!pane_.wait_for_file("results", 60s)) { return values; }
        std::istringstream lines(pane_.read("results"));
        std::string line;
        while (std::getline(lines, line)) {
            const std::size_t equals = line.find('=');
            if (equals != std::string::npos) { values[line.substr(0, equals)] = line.substr(equals + 1); }
        }
        return values;
    }
    [[nodiscard]] std::string pane() const { return pane_.command({"capture-pane", "-p"}); }

  private:
    e2e::tmux pane_;
};

// At least this many samples between two of the saver's changes: the watch saw the run, not a moment of it.
constexpr int enough_samples = 100;
}  // namespace

// The saver's console from its first change to its last, as the launcher samples it without a pause: the classic
// mode 0x3 in every sample, so no byte of a frame, of the closing or of the shutdown's line end goes out with
// virtual-terminal processing on (a build that set the mode late, or gave it back before its last byte, shows the
// parent's mode there), and a single-byte code page. Then, after the key: the parent's mode and code page back, and
// the key still waiting in the console input, as on Windows.
TEST(saver_under_a_parent, draws_in_the_classic_console_and_gives_it_back_after_a_key) {
    struct sample {
        setup start;
        const char* run_code_page;
    };
    for (const sample& c : {
             sample{{"0x7", "65001", "console", "console"}, "437"},  // a pseudo-console session under UTF-8
             sample{{"0x5", "932", "console", "console"}, "437"},    // wrapping off, a double-byte page
             sample{{"0x1", "850", "console", "console"}, "850"},    // a single-byte page stays
             sample{{"0x3", "437", "console", "console"}, "437"},    // the classic console: nothing to change
         }) {
        const std::string label = std::string(c.start.mode) + " " + c.start.code_page;
        const launched run(c.start);
        ASSERT_TRUE(run.drawing()) << label << "\n" << run.pane();
        run.keys({"q"});
        auto seen = run.results();
        ASSERT_FALSE(seen.empty()) << label << "\n" << run.pane();
        EXPECT_EQ(seen["start_mode"], c.start.mode) << label;
        EXPECT_EQ(seen["start_code_page"], c.start.code_page) << label;
        EXPECT_EQ(seen["exit"], "0x0") << label;
        EXPECT_GE(std::stoi(seen["run_samples"]), enough_samples) << label;
        EXPECT_EQ(seen["run_modes"], "0x3") << label;
        EXPECT_EQ(seen["run_code_pages"], c.run_code_page) << label;
        EXPECT_EQ(seen["end_mode"], c.start.mode) << label;
        EXPECT_EQ(seen["end_code_page"], c.start.code_page) << label;
        EXPECT_EQ(seen["keys"], "q") << label;
    }
}

// Ctrl+C typed into the pane: Wine's console sends the event to both programs. The launcher outlives it; the saver
// ends at once through the default handling (Wine gives it status 0, Windows 0xC000013A), without the closing, and
// its handler has given the console back first.
TEST(saver_under_a_parent, gives_the_console_back_on_ctrl_c) {
    for (const setup& s : {setup{"0x7", "65001", "console", "console"}, setup{"0x1", "932", "console", "console"}}) {
        const std::string label = std::string(s.mode) + " " + s.code_page;
        const launched run(s);
        ASSERT_TRUE(run.drawing()) << label << "\n" << run.pane();
        run.keys({"C-c"});
        auto seen = run.results();
        ASSERT_FALSE(seen.empty()) << label << "\n" << run.pane();
        EXPECT_EQ(seen["exit"], "0x0") << label;
        EXPECT_GE(std::stoi(seen["run_samples"]), enough_samples) << label;
        EXPECT_EQ(seen["run_modes"], "0x3") << label;
        EXPECT_EQ(seen["run_code_pages"], "437") << label;
        EXPECT_EQ(seen["end_mode"], s.mode) << label;
        EXPECT_EQ(seen["end_code_page"], s.code_page) << label;
        EXPECT_EQ(seen["keys"], "") << label;  // Ctrl+C is a signal, not a key
    }
}

// The failure path on a console: standard output is a handle to the screen buffer with read access only, which the
// console's mode queries answer and its changes refuse. Wine refuses the output mode on it too (Windows takes it),
// so the saver leaves the mode as it is and raises nothing for that, and sets the code page, which belongs to the
// console. The first clear then fails: on Wine at the attribute (Windows: at the fill, "nt_console:293"). The report
// goes through a pipe that holds one write: the saver waits inside the report while the launcher looks, and the code
// page is still the run's; after the report it is the parent's again.
TEST(saver_under_a_parent, gives_the_console_back_after_the_failure_report) {
    const launched run(setup{"0x7", "932", "read-only", "pipe"});
    auto seen = run.results();
    ASSERT_FALSE(seen.empty()) << run.pane();
    EXPECT_EQ(seen["exit"], "0x1");
    EXPECT_EQ(seen["report"], "\\r\\nraised NT_CONSOLE.SET_ATTRIBUTE_ERROR : nt_console:290\\r\\n");
    EXPECT_EQ(seen["report_mode"], "0x7");
    EXPECT_EQ(seen["report_code_page"], "437");
    EXPECT_EQ(seen["end_mode"], "0x7");
    EXPECT_EQ(seen["end_code_page"], "932");
}
