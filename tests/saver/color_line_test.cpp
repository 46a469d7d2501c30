// One banner line, each character in a random foreground of its own.
#include "nt_console.hpp"
#include "orvexss.hpp"
#include "support.hpp"

using namespace saver;
namespace memory = nt_console::memory;
using memory::op;

namespace {
// The journal is emptied after the start, so that the start's own calls do not show up in what the
// tests read.
void fresh(std::uint16_t word = 0x07) {
    memory::reset(80, 25, word);
    nt_console::start();
    memory::clear_journal();
}
}  // namespace

TEST(color_line, an_empty_line_draws_nothing_and_changes_nothing) {
    fresh();
    run_state state{};
    const std::array<float, 1> script{0.5F};
    state.gen.script = script;
    color_line(state, "");
    EXPECT_EQ(state.gen.next, 0U);
    EXPECT_TRUE(memory::journal().empty());
}

TEST(color_line, gives_each_character_its_own_foreground_on_the_same_background) {
    fresh(0x40);
    run_state state{};
    reset(state.gen, 4242);
    color_line(state, banner[0]);
    // 47 stars and the line feed make 48 characters, each with one attribute set and one write;
    // the line feed still becomes two bytes in the stream.
    EXPECT_EQ(memory::count(op::set_attribute), 48U);
    EXPECT_EQ(memory::count(op::write_stdout), 48U);
    EXPECT_EQ(memory::stdout_bytes(), std::string(47, '*') + "\r\n");
    for (const auto& e : memory::journal()) {
        if (e.what == op::set_attribute) {
            EXPECT_NE(e.value & 0x0FU, 0U);  // never BLACK (and 8 belongs to no colour)
            EXPECT_NE(e.value & 0x0FU, 8U);
            EXPECT_EQ(e.value & 0xFFF0U, 0x40U);
        }
    }
}

TEST(color_line, writes_control_characters_as_they_stand) {
    fresh();
    run_state state{};
    reset(state.gen, 1);
    color_line(state, "a\tb\x1b");
    EXPECT_EQ(memory::stdout_bytes(), "a\tb\x1b");
    // The tab goes from column 1 to column 8, where b lands, and the escape character takes a cell
    // like a glyph.
    EXPECT_EQ(memory::row(0).substr(0, 10), "a       b\x1b");
}

TEST(color_line, an_error_ends_the_line_there_and_the_call_returns) {
    fresh();
    run_state state{};
    reset(state.gen, 1);
    // Each attribute is set before its character is written, so refusing the tenth set leaves nine
    // characters.
    memory::fail(op::set_attribute, 10);
    color_line(state, banner[2]);
    EXPECT_EQ(memory::stdout_bytes(), std::string(banner[2].substr(0, 9)));
    // The 3 counts from here, not from the nine writes already made, and the output of both calls
    // adds up.
    memory::fail(op::write_stdout, 3);
    color_line(state, "xyz");
    EXPECT_EQ(memory::stdout_bytes(), std::string(banner[2].substr(0, 9)) + "xy");
}
