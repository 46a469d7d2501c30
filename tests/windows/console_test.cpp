// The Windows back-end on a real console: the answers the console layer relies on, from the console itself. It needs
// a console behind standard output and a keyboard with someone typing: the end-to-end tests run it in tmux under
// Wine and type the keys the keyboard test asks for.
#include "backend.hpp"
#include "nt_console.hpp"

#include <chrono>
#include <gtest/gtest.h>

namespace backend = nt_console::backend;
using nt_console::color_type;

TEST(windows_console, answers_as_the_console_layer_relies_on) {
    const backend::handle h = backend::output_handle();
    nt_console::clear_screen(color_type::BLUE);
    EXPECT_EQ(nt_console::where_x(), 0);
    EXPECT_EQ(nt_console::where_y(), 0);
    nt_console::set_foreground(color_type::YELLOW);
    EXPECT_EQ(nt_console::get_foreground(), color_type::YELLOW);
    EXPECT_EQ(nt_console::get_background(), color_type::BLUE);

    // goto_xy limits to the last cell, which the console takes; one step beyond the buffer it refuses.
    backend::buffer_info info{};
    ASSERT_TRUE(backend::query_buffer(h, info));
    ASSERT_EQ(info.size, (backend::coord{80, 25})) << "run it in a terminal of 80 by 25";
    nt_console::goto_xy(200, 100);
    EXPECT_EQ(nt_console::where_x(), 79);
    EXPECT_EQ(nt_console::where_y(), 24);
    for (const backend::coord outside : {backend::coord{80, 0}, backend::coord{0, 25}, backend::coord{-1, 0}}) {
        EXPECT_FALSE(backend::set_position(h, outside)) << outside.x << "," << outside.y;
    }

    // A byte of standard output lands at the cursor at once and moves it on; a line feed goes out as 13 10.
    nt_console::goto_xy(5, 3);
    ASSERT_TRUE(backend::write_stdout('Z'));
    EXPECT_EQ(nt_console::where_x(), 6);
    ASSERT_TRUE(backend::write_stdout('\n'));
    EXPECT_EQ(nt_console::where_x(), 0);
    EXPECT_EQ(nt_console::where_y(), 4);

    // A fill runs row after row and stops at the buffer's end, and says how far it got.
    std::uint32_t done = 0;
    EXPECT_TRUE(backend::fill_character(h, ' ', 100000, backend::coord{0, 20}, done));
    EXPECT_EQ(done, 400U);
    EXPECT_TRUE(backend::fill_attribute(h, 0x1E, 100, backend::coord{70, 3}, done));
    EXPECT_EQ(done, 100U);

    // Hiding the cursor keeps its size.
    backend::cursor_info before{};
    ASSERT_TRUE(backend::query_cursor(h, before));
    nt_console::set_cursor(false);
    EXPECT_FALSE(nt_console::cursor_visible());
    backend::cursor_info hidden{};
    ASSERT_TRUE(backend::query_cursor(h, hidden));
    EXPECT_EQ(hidden.size, before.size);
    nt_console::set_cursor(true);
    EXPECT_TRUE(nt_console::cursor_visible());

    EXPECT_TRUE(backend::beep());
}

// Typed by the end-to-end test once this test has started: a, the Up key of the cursor block, b.
TEST(windows_keyboard, poll_leaves_the_key_and_the_read_takes_it) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!backend::key_waiting()) {
        ASSERT_LT(std::chrono::steady_clock::now(), end) << "no key came";
    }
    EXPECT_TRUE(backend::key_waiting()) << "the poll took the key";
    EXPECT_EQ(backend::read_key(), 'a');
    EXPECT_EQ(backend::read_key(), 224);  // the marker of the separate cursor block; get_key makes it 0
    EXPECT_EQ(backend::read_key(), 72);
    EXPECT_EQ(backend::read_key(), 'b');
    EXPECT_FALSE(backend::key_waiting());
}

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    nt_console::start();  // as the program starts it: the handle, the run's console settings, the keyboard's look
    const int status = RUN_ALL_TESTS();
    backend::give_back();
    return status;
}
