// Every console operation refused at each of its calls in a whole run: where a guard stands the frame or the banner
// line is dropped silently, anywhere else the failure report comes, with the console as the failing step left it.
#include "main.hpp"
#include "nt_console.hpp"
#include "orvexss.hpp"
#include "screen_model.hpp"
#include "support.hpp"

#include <string>
#include <vector>

using namespace saver;
namespace memory = nt_console::memory;
namespace model = nt_console::model;
using memory::op;

namespace {
constexpr std::uint64_t seed = 77031;
constexpr unsigned frames = 40;

// The steps of a run, told apart in a clean run's journal.
enum class phase { start_up, first_clear, cursor, frames, closing_clear, closing_goto, banner, final_colour, line_end };

struct step {
    phase where;
    int line;       // banner: the line, 0..3
    int character;  // banner: the character of that line the call serves
};

// The report for a refused call in a step without a guard: printed name and message.
struct escape {
    const char* name;
    const char* message;
};

escape escape_for(phase where, op which) {
    const bool clear = where == phase::first_clear || where == phase::closing_clear;
    if (where == phase::start_up && which == op::output_handle) {
        return {"NT_CONSOLE.INVALID_HANDLE_ERROR", "nt_console:344"};
    }
    if (clear && which == op::set_attribute) { return {"NT_CONSOLE.SET_ATTRIBUTE_ERROR", "nt_console:290"}; }
    if (clear && which == op::fill_attribute) { return {"NT_CONSOLE.FILL_ATTRIBUTE_ERROR", "nt_console:293"}; }
    if (clear && which == op::fill_character) { return {"NT_CONSOLE.FILL_CHAR_ERROR", "nt_console:296"}; }
    if (clear && which == op::set_position) { return {"NT_CONSOLE.CURSOR_POSITION_ERROR", "nt_console:299"}; }
    if (which == op::query_buffer) { return {"NT_CONSOLE.BUFFER_INFO_ERROR", "nt_console:176"}; }
    if (where == phase::cursor && which == op::query_cursor) {
        return {"NT_CONSOLE.CURSOR_GET_ERROR", "nt_console:197"};
    }
    if (where == phase::cursor && which == op::set_cursor_info) {
        return {"NT_CONSOLE.CURSOR_SET_ERROR", "nt_console:205"};
    }
    if (where == phase::closing_goto && which == op::set_position) {
        return {"NT_CONSOLE.CURSOR_POS_ERROR", "nt_console:234"};
    }
    if (where == phase::final_colour && which == op::set_attribute) {
        return {"NT_CONSOLE.SET_ATTRIBUTE_ERROR", "nt_console:261"};
    }
    if (where == phase::line_end && which == op::write_stdout) { return {"DEVICE_ERROR", "text_io:33"}; }
    ADD_FAILURE() << "no error known for this call";
    return {"", ""};
}

// Text mode: a line feed reaches the stream as 13 10.
std::string as_written(const std::string& text) {
    std::string out;
    for (const char c : text) {
        out += c == '\n' ? std::string{"\r\n"} : std::string(1, c);
    }
    return out;
}

int run_once(op which, unsigned nth, unsigned stderr_nth = 0) {
    memory::reset();
    memory::key_after_polls(frames);
    if (nth != 0) { memory::fail(which, nth); }
    if (stderr_nth != 0) { memory::fail(op::write_stderr, stderr_nth); }
    use_seed(seed);
    const int status = run_main(0, nullptr, nullptr);
    use_seed(std::nullopt);
    return status;
}

// Names each call of a clean run's journal by its step, and checks that the run has the shape the steps imply.
std::vector<step> steps_of(const std::vector<memory::entry>& journal) {
    std::size_t last_poll = 0;
    for (std::size_t i = 0; i < journal.size(); ++i) {
        if (journal[i].what == op::key_poll) { last_poll = i; }
    }
    const std::size_t banner_calls = 4 * 48 * 3;  // per character: buffer query, attribute set, write
    EXPECT_EQ(journal.size(), last_poll + 1 + 5 + 2 + banner_calls + 2 + 1);
    std::vector<step> steps(journal.size(), step{phase::frames, 0, 0});
    steps[0].where = phase::start_up;
    for (std::size_t i = 1; i <= 5; ++i) {
        steps[i].where = phase::first_clear;
    }
    steps[6].where = steps[7].where = phase::cursor;
    std::size_t i = last_poll + 1;
    for (std::size_t k = 0; k < 5; ++k) {
        steps.at(i++).where = phase::closing_clear;
    }
    steps.at(i++).where = phase::closing_goto;
    steps.at(i++).where = phase::closing_goto;
    for (std::size_t k = 0; k < banner_calls; ++k) {
        steps.at(i++) = step{phase::banner, static_cast<int>(k / (48 * 3)), static_cast<int>(k % (48 * 3) / 3)};
    }
    steps.at(i++).where = phase::final_colour;
    steps.at(i++).where = phase::final_colour;
    steps.at(i).where = phase::line_end;
    EXPECT_EQ(journal[7].what, op::set_cursor_info);
    EXPECT_EQ(journal.back().what, op::write_stdout);
    return steps;
}

// The console after the first `end` calls of a clean run, rebuilt from the journal on a fresh model.
model::screen_buffer replayed(const std::vector<memory::entry>& journal, std::size_t end) {
    model::screen_buffer screen{};
    model::reset(screen, 80, 25, 0x07);
    std::uint16_t word = 0x07;
    for (std::size_t i = 0; i < end; ++i) {
        const memory::entry& e = journal[i];
        switch (e.what) {
        case op::set_attribute:
            word = static_cast<std::uint16_t>(e.value);
            model::set_attribute(screen, word);
            break;
        case op::fill_attribute:
            model::fill_attribute(screen, word, e.value, {e.x, e.y});
            break;
        case op::fill_character:
            model::fill_character(screen, ' ', e.value, {e.x, e.y});
            break;
        case op::set_position:
            model::set_position(screen, {e.x, e.y});
            break;
        case op::set_cursor_info:
            model::set_cursor_info(screen, {screen.cursor_record.size, static_cast<std::int32_t>(e.value)});
            break;
        case op::write_stdout:
            if (e.value == '\n') {
                model::put(screen, '\r');
                model::put(screen, '\n');
            } else {
                model::put(screen, static_cast<std::uint8_t>(e.value));
            }
            break;
        default:
            break;
        }
    }
    return screen;
}

// Standard output of the first `end` calls of a clean run.
std::string written_before(const std::vector<memory::entry>& journal, std::size_t end) {
    std::string out;
    for (std::size_t i = 0; i < end; ++i) {
        if (journal[i].what == op::write_stdout) {
            out += as_written(std::string(1, static_cast<char>(journal[i].value)));
        }
    }
    return out;
}

void expect_console(const model::screen_buffer& want, const std::string& label) {
    const model::screen_buffer& got = memory::screen();
    EXPECT_EQ(got.cursor, want.cursor) << label;
    EXPECT_EQ(got.attribute, want.attribute) << label;
    EXPECT_EQ(got.cursor_record.visible, want.cursor_record.visible) << label;
    bool cells_equal = got.cells.size() == want.cells.size();
    for (std::size_t i = 0; cells_equal && i < got.cells.size(); ++i) {
        cells_equal = got.cells[i].ch == want.cells[i].ch && got.cells[i].attribute == want.cells[i].attribute;
    }
    EXPECT_TRUE(cells_equal) << label;
}

// A run that went on to its end: exit 0, no report, and the closing shows the banner as written, with the line
// `cut_line` ending before its character `cut_at` (-1: nothing cut), then the shutdown's line end.
void expect_normal_end(int status, int cut_line, int cut_at, const std::string& label) {
    EXPECT_EQ(status, 0) << label;
    EXPECT_TRUE(memory::stderr_bytes().empty()) << label;
    EXPECT_EQ(memory::count(op::key_poll), frames + 1) << label;
    std::string closing;
    for (int k = 0; k < 4; ++k) {
        const std::string line{banner[static_cast<std::size_t>(k)]};
        closing += k == cut_line ? line.substr(0, static_cast<std::size_t>(cut_at)) : line;
    }
    closing += '\n';  // the shutdown's line end
    const std::string& out = memory::stdout_bytes();
    const std::string tail = as_written(closing);
    ASSERT_GE(out.size(), tail.size()) << label;
    EXPECT_EQ(out.substr(out.size() - tail.size()), tail) << label;
    // The screen those bytes make on a cleared 80 by 25 buffer from column 0 of row 24.
    model::screen_buffer want{};
    model::reset(want, 80, 25, 0x07);
    model::set_position(want, {0, 24});
    for (const char c : closing) {
        if (c == '\n') { model::put(want, '\r'); }
        model::put(want, static_cast<std::uint8_t>(c));
    }
    for (int y = 0; y < 25; ++y) {
        std::string row;
        for (int x = 0; x < 80; ++x) {
            row += static_cast<char>(model::at(want, x, y).ch);
        }
        EXPECT_EQ(memory::row(y), row) << label << ", row " << y;
    }
    EXPECT_EQ(memory::cursor(), want.cursor) << label;
    EXPECT_EQ(memory::attribute(), 0x07) << label;  // GRAY on BLACK
    EXPECT_EQ(memory::cursor_record().visible, 0) << label;
    EXPECT_TRUE(memory::finished()) << label;
    EXPECT_TRUE(memory::given_back_last()) << label;
}
}  // namespace

TEST(run, every_console_fault_ends_as_the_step_it_meets_implies) {
    ASSERT_EQ(run_once(op::key_poll, 0), 0);
    // The clean run's journal and output, copied: every run after resets the originals.
    const std::vector<memory::entry> clean = memory::journal();  // NOLINT(performance-unnecessary-copy-initialization)
    const std::string clean_out = memory::stdout_bytes();        // NOLINT(performance-unnecessary-copy-initialization)
    const std::vector<step> steps = steps_of(clean);
    ASSERT_EQ(steps.size(), clean.size());

    std::size_t dropped_frames = 0;
    std::size_t cut_lines = 0;
    std::size_t reports = 0;
    std::size_t cut_reports = 0;
    for (std::size_t j = 0; j < clean.size(); ++j) {
        const op which = clean[j].what;
        const unsigned nth = testing_support::calls_before(clean, which, j) + 1;
        const step at = steps[j];
        const std::string label = "call " + std::to_string(j) + " (op " + std::to_string(static_cast<int>(which)) +
                                  ", call " + std::to_string(nth) + ")";
        const int status = run_once(which, nth);
        const std::vector<memory::entry>& journal = memory::journal();
        if (at.where == phase::frames && which == op::key_poll) {
            // The poll never fails: the run is the clean run.
            EXPECT_EQ(status, 0) << label;
            EXPECT_EQ(memory::stdout_bytes(), clean_out) << label;
            EXPECT_TRUE(memory::stderr_bytes().empty()) << label;
        } else if (at.where == phase::frames) {
            // The frame ends at the refused call and writes nothing; the loop goes on to the key.
            ++dropped_frames;
            ASSERT_GT(journal.size(), j) << label;
            EXPECT_FALSE(journal[j].ok) << label;
            for (std::size_t i = j + 1; i < journal.size() && journal[i].what != op::key_poll; ++i) {
                EXPECT_NE(journal[i].what, op::write_stdout) << label;
            }
            expect_normal_end(status, -1, 0, label);
        } else if (at.where == phase::banner) {
            // The line ends before the character whose call was refused; the next line goes on.
            ++cut_lines;
            expect_normal_end(status, at.line, at.character, label);
        } else {
            ++reports;
            const escape e = escape_for(at.where, which);
            const std::string report = as_written(std::string("\nraised ") + e.name + " : " + e.message + "\n");
            EXPECT_EQ(status, 1) << label;
            EXPECT_EQ(memory::stderr_bytes(), report) << label;
            const std::string before = written_before(clean, j);
            // The shutdown's extra line end comes first when anything was written, unless it is what failed.
            const bool line_end = !before.empty() && at.where != phase::line_end;
            EXPECT_EQ(memory::stdout_bytes(), before + (line_end ? "\r\n" : "")) << label;
            model::screen_buffer left = replayed(clean, j);
            if (line_end) {
                model::put(left, '\r');
                model::put(left, '\n');
            }
            expect_console(left, label);
            EXPECT_TRUE(memory::finished()) << label;
            EXPECT_TRUE(memory::given_back_last()) << label;  // after the report: its bytes still in the run's console
            if (at.where == phase::start_up) {
                EXPECT_EQ(memory::count(op::query_buffer), 0U) << label;  // the main procedure never ran
            }
            // Standard error refusing any character of that report: the report stops there, the status stays 1.
            const std::size_t report_calls = memory::count(op::write_stderr);
            for (unsigned k = 1; k <= report_calls; ++k) {
                ++cut_reports;
                EXPECT_EQ(run_once(which, nth, k), 1) << label << ", report cut at " << k;
                const std::string text = std::string("\nraised ") + e.name + " : " + e.message + "\n";
                EXPECT_EQ(memory::stderr_bytes(), as_written(text.substr(0, k - 1))) << label << ", cut at " << k;
                EXPECT_EQ(memory::count(op::write_stderr), k) << label;  // nothing tried after the refusal
            }
        }
    }
    // Every kind of outcome came up: many dropped frames, a cut at every banner call, each reporting step.
    EXPECT_GT(dropped_frames, frames * 2);
    EXPECT_EQ(cut_lines, 4U * 48U * 3U);
    EXPECT_EQ(reports, 1U + 5U + 2U + 5U + 2U + 2U + 1U);
    EXPECT_GT(cut_reports, reports * 40);
}
