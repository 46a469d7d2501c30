// One frame: where it ends for each draw, what it writes, and what many frames look like together.
#include "nt_console.hpp"
#include "orvexss.hpp"
#include "support.hpp"

#include <array>
#include <optional>
#include <vector>

using namespace saver;
namespace memory = nt_console::memory;
using memory::op;

namespace {
// A value that scaled_draw with `factor` turns into `n`.
float value_for(int n, float factor) { return n == 0 ? 0x1p-30F : static_cast<float>(n) / factor; }

// The draws column, row, foreground, background, character, as scripted values.
std::vector<float> frame_values(int x, int y, int fg, int bg, int ch) {
    // Each factor is the top of its draw's range: column 10 becomes 10/80 = 0.125 and column 80
    // becomes 1.0, so column, row and colour can each come out one past the last.
    return {value_for(x, 80.0F), value_for(y, 25.0F), value_for(fg, 15.0F), value_for(bg, 15.0F),
            value_for(ch, 255.0F)};
}

struct outcome {
    std::size_t attributes_set;
    std::size_t writes;
};

outcome frame_outcome() { return {memory::count(op::set_attribute), memory::count(op::write_stdout)}; }

void fresh() {
    memory::reset(80, 25, 0x07);
    nt_console::start();
}
}  // namespace

// The number of draws tells how far a frame got. The foreground is set after the third draw and
// the background after the fourth, so foreground 15, one past the colours 0 to 14, ends the frame
// at 3 draws with nothing set.
TEST(asdf, ends_where_its_draws_or_the_console_stop_it) {
    struct sample {
        const char* what;
        std::vector<float> values;
        std::optional<op> fault;
        std::size_t draws;
        std::size_t attributes_set;
        std::size_t writes;
        int x, y;
    };
    // Column 80 or row 25 alone makes the cursor move fail, with both colours already set. The
    // corner 80,25 is changed to 78,22 before the move, so that frame does write.
    const std::vector<sample> samples{
        {"complete", frame_values(10, 5, 3, 4, 65), {}, 5, 2, 1, 10, 5},
        {"foreground 15", frame_values(10, 5, 15, 4, 65), {}, 3, 0, 0, 10, 5},
        {"background 15", frame_values(10, 5, 3, 15, 65), {}, 4, 1, 0, 10, 5},
        {"column 80", frame_values(80, 5, 3, 4, 65), {}, 5, 2, 0, 80, 5},
        {"row 25", frame_values(5, 25, 3, 4, 65), {}, 5, 2, 0, 5, 25},
        {"corner 80,25", frame_values(80, 25, 3, 4, 65), {}, 5, 2, 1, 78, 22},
        {"set_foreground refused", frame_values(10, 5, 3, 4, 65), op::set_attribute, 3, 0, 0, 10, 5},
        {"goto_xy refused", frame_values(10, 5, 3, 4, 65), op::set_position, 5, 2, 0, 10, 5},
        {"write refused", frame_values(10, 5, 3, 4, 65), op::write_stdout, 5, 2, 0, 10, 5},
    };
    for (const sample& c : samples) {
        fresh();
        if (c.fault) { memory::fail(*c.fault); }
        run_state state{};
        state.gen.script = c.values;
        asdf(state);  // returns normally whatever happens
        const outcome o = frame_outcome();
        EXPECT_EQ(state.gen.next, c.draws) << c.what;
        // The count includes the refused call, so one comes off to leave those that succeeded.
        EXPECT_EQ(o.attributes_set - (c.fault == op::set_attribute ? 1 : 0), c.attributes_set) << c.what;
        EXPECT_EQ(o.writes - (c.fault == op::write_stdout ? 1 : 0), c.writes) << c.what;
        EXPECT_EQ(state.x, c.x) << c.what;
        EXPECT_EQ(state.y, c.y) << c.what;
        // Without a successful move the cursor stays at its reset position. A refused write is
        // left out, since by then the cursor stands at 10,5.
        if (c.writes == 0 && c.fault != op::write_stdout) {
            EXPECT_EQ(memory::cursor(), (nt_console::backend::coord{0, 0})) << c.what;
        }
    }
}

TEST(asdf, puts_the_character_at_its_cell_in_its_colours) {
    struct sample {
        int x, y, fg, bg;
        std::int16_t cell_x, cell_y;
        std::uint16_t word;
    };
    // The background is the high digit of the word, the foreground the low one. Foreground 13 on
    // background 1 gives 0x1E, not 0x1D, because the value 8 belongs to no colour and is passed
    // over.
    for (const sample& c :
         {sample{10, 5, 13, 1, 10, 5, 0x1E}, sample{79, 23, 14, 7, 79, 23, 0x7F}, sample{79, 24, 1, 2, 78, 22, 0x21},
          sample{80, 24, 2, 3, 78, 22, 0x32}, sample{79, 25, 4, 4, 78, 22, 0x44}, sample{0, 0, 0, 0, 0, 0, 0x00}}) {
        fresh();
        run_state state{};
        const auto values = frame_values(c.x, c.y, c.fg, c.bg, 'A');
        state.gen.script = values;
        asdf(state);
        EXPECT_EQ(memory::at(c.cell_x, c.cell_y).ch, 'A') << c.x << "," << c.y;
        EXPECT_EQ(memory::at(c.cell_x, c.cell_y).attribute, c.word) << c.x << "," << c.y;
    }
}

TEST(asdf, writes_q_for_bel_tab_lf_and_cr_and_every_other_code_as_drawn) {
    for (const int code : {7, 9, 10, 13, 8, 0, 11, 12, 27, 255}) {
        fresh();
        run_state state{};
        const auto values = frame_values(10, 5, 3, 4, code);
        state.gen.script = values;
        asdf(state);
        const bool replaced = code == 7 || code == 9 || code == 10 || code == 13;
        // A line feed let through would reach the stream as two bytes, 13 10, so a single byte
        // also shows that it was replaced before the write.
        ASSERT_EQ(memory::stdout_bytes().size(), 1U) << code;
        EXPECT_EQ(static_cast<std::uint8_t>(memory::stdout_bytes()[0]), replaced ? 'Q' : code) << code;
        EXPECT_EQ(state.ch, replaced ? 'Q' : code);
    }
}

// Over many frames: the shares of the four endings, and where the characters land.
TEST(asdf, many_frames_end_and_land_in_the_expected_shares) {
    fresh();
    run_state state{};
    reset(state.gen, 20261222);
    constexpr int frames = 1'000'000;
    std::array<int, 4> endings{};  // foreground, background, cursor, written
    std::vector<int> landed(80 * 25, 0);
    for (int i = 0; i < frames; ++i) {
        memory::clear_journal();
        asdf(state);
        int attributes = 0;
        bool written = false;
        for (const auto& e : memory::journal()) {
            attributes += e.what == op::set_attribute ? 1 : 0;
            if (e.what == op::write_stdout) {
                written = true;
                ++landed[static_cast<std::size_t>(e.y * 80 + e.x)];
            }
        }
        // Without a write, the attribute sets name the ending: 0 for a bad foreground, 1 for a bad
        // background, 2 for a failed cursor move.
        ++endings[written ? 3 : static_cast<std::size_t>(attributes)];
    }
    // Rounding gives the end values of a draw half a share: 15 comes up in 0.5/15 = 1/30 of the
    // draws. The background is drawn in the other 29/30, hence 29/900.
    EXPECT_NEAR(endings[0] / double(frames), 1.0 / 30, 0.002);
    EXPECT_NEAR(endings[1] / double(frames), 29.0 / 900, 0.002);
    // Both colours pass in (29/30)^2 = 0.934 of the frames. The move then fails for column 80
    // above row 24, 1/160 * 0.94, or row 25 left of column 79, 1/50 * 0.98125, together 0.0255;
    // 0.934 * 0.0255 = 0.0238.
    EXPECT_NEAR(endings[2] / double(frames), 0.0238, 0.002);
    EXPECT_NEAR(endings[3] / double(frames), 0.9106, 0.003);
    EXPECT_EQ(landed[24 * 80 + 79], 0);  // the bottom-right cell never receives a character
    // The mean count of a cell with a full share. Row 0 and column 0 get half shares and are left
    // out, as are the two cells the corner rule changes.
    double inner = 0;
    for (int y = 1; y < 25; ++y) {
        for (int x = 1; x < 80; ++x) {
            inner += (x == 78 && y == 22) || (x == 79 && y == 24) ? 0 : landed[static_cast<std::size_t>(y * 80 + x)];
        }
    }
    inner /= 79.0 * 24.0 - 2.0;
    // Its own share and those sent from the corner: 1 + 1 (79,24) + 0.5 (80,24) + 0.5 (79,25) +
    // 0.25 (80,25) = 3.25.
    EXPECT_NEAR(landed[22 * 80 + 78] / inner, 3.25, 0.25);
    EXPECT_NEAR(landed[0] / inner, 0.25, 0.1);
    double column0 = 0;
    for (int y = 1; y < 25; ++y) {
        column0 += landed[static_cast<std::size_t>(y * 80)];
    }
    EXPECT_NEAR(column0 / 24.0 / inner, 0.5, 0.05);
}
