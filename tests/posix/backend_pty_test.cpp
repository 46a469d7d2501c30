// The POSIX terminal back-end attached to a pty: what reaches the terminal, decoded into a grid, equals the screen
// buffer the console operations made, row by row.
#include "backend.hpp"
#include "backend_posix.hpp"
#include "nt_console.hpp"
#include "pacing.hpp"
#include "screen_model.hpp"
#include "sim_terminal.hpp"

#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <mutex>
#include <poll.h>
#include <random>
#include <sys/ioctl.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace model = nt_console::model;
using namespace std::chrono_literals;

namespace {
// The cast drops any fraction of a millisecond, so this can fall just short of the real interval.
// Sleeps meant to pass one refresh add a millisecond or more to it.
const auto refresh_interval = std::chrono::duration_cast<std::chrono::milliseconds>(
    std::chrono::duration<double>(nt_console::pacing::refresh_interval_s));
// A pty whose master a thread drains into a terminal of the pty's size.
class pty_terminal : public ::testing::Test {
  protected:
    // The steps depend on their order: resize() creates the screen before the reader can feed it,
    // and the terminal mode is saved before attach(), because TearDown compares against it. A
    // failed ASSERT here returns from this helper only; TearDown copes with whatever was left
    // unopened.
    void open_pty(int columns, int rows) {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master, 0);
        ASSERT_EQ(grantpt(master), 0);
        ASSERT_EQ(unlockpt(master), 0);
        slave = open(ptsname(master), O_RDWR | O_NOCTTY);
        ASSERT_GE(slave, 0);
        resize(columns, rows);
        ASSERT_EQ(tcgetattr(slave, &mode_before), 0);
        reader = std::thread([this] {
            std::array<char, 65536> buffer;
            for (;;) {
                // The flag is looked at once per pass, so a reader already waiting in poll may
                // still take one more chunk after it turns false.
                if (!reading) {
                    if (stop) { return; }
                    std::this_thread::sleep_for(5ms);
                    continue;
                }
                pollfd p{master, POLLIN, 0};
                // While reading, stop is honoured only after 20 ms with nothing to take, so output
                // still queued at shutdown is drained rather than lost.
                if (poll(&p, 1, 20) <= 0) {
                    if (stop) { return; }
                    continue;
                }
                const ssize_t n = read(master, buffer.data(), buffer.size());
                if (n <= 0) { return; }
                // The lock covers the feed but not the read before it, so a chunk can have left
                // the pty and not yet be on the screen.
                const std::lock_guard<std::mutex> lock(guard);
                screen->feed(std::string(buffer.data(), static_cast<std::size_t>(n)));
            }
        });
        nt_console::backend::attach(slave, slave);
    }

    // winsize takes rows before columns. The screen is replaced under the lock because the reader
    // may be feeding the old one, and since the new one starts blank, a cell the back-end fails to
    // repaint shows up in the comparison.
    void resize(int columns, int rows) {
        winsize size{static_cast<unsigned short>(rows), static_cast<unsigned short>(columns), 0, 0};
        ASSERT_EQ(ioctl(master, TIOCSWINSZ, &size), 0);
        const std::lock_guard<std::mutex> lock(guard);
        screen = std::make_unique<sim_terminal::terminal>(columns, rows);  // a resized terminal shows nothing known
    }

    // Waits until the reader has taken everything the back-end sent (finish() drains the pty first).
    void settle() const {
        // On the master, FIONREAD counts program output that nobody has read yet. The wait gives
        // up after 200 tries of 5 ms, about one second.
        for (int i = 0; i < 200; ++i) {
            int queued = 0;
            (void)ioctl(master, FIONREAD, &queued);
            if (queued == 0) { break; }
            std::this_thread::sleep_for(5ms);
        }
        // An empty queue does not mean a finished screen: the reader may still hold its last
        // chunk, and this pause gives it time to feed it.
        std::this_thread::sleep_for(30ms);
    }

    // This runs even when the test body stopped at a failed ASSERT. Tests that called finish()
    // themselves reach it a second time here, so a repeated call has to be harmless. The reader
    // must be told to stop and be joined before the master it polls is closed.
    void TearDown() override {
        nt_console::backend::finish();
        stop = true;
        if (reader.joinable()) { reader.join(); }
        termios after{};
        if (slave >= 0) {
            EXPECT_EQ(tcgetattr(slave, &after), 0);
            EXPECT_EQ(after.c_lflag, mode_before.c_lflag) << "the terminal mode is given back";
            EXPECT_EQ(after.c_iflag, mode_before.c_iflag);
            close(slave);
        }
        if (master >= 0) { close(master); }
    }

    int master = -1;
    int slave = -1;
    termios mode_before{};
    std::thread reader;
    std::atomic<bool> stop{false};
    std::atomic<bool> reading{true};  // false: the terminal takes nothing, and the pty fills
    // Guards both the screen pointer, which resize() replaces, and the contents, which the reader
    // changes.
    std::mutex guard;
    std::unique_ptr<sim_terminal::terminal> screen;
};

// Compares the terminal with the model cell by cell: glyph, foreground (which a blank does not show) and background.
void expect_same(sim_terminal::terminal& t, const model::screen_buffer& m) {
    ASSERT_EQ(t.stray, "");
    for (int y = 0; y < m.rows; ++y) {
        for (int x = 0; x < m.columns; ++x) {
            const model::cell& c = model::at(m, x, y);
            // A model cell holding byte 0 has no glyph to show, so a space is expected on the
            // terminal.
            ASSERT_EQ(t.at(x, y).byte, c.ch == 0 ? ' ' : c.ch) << x << "," << y;
            if (c.ch != ' ') { ASSERT_EQ(t.at(x, y).fg, sim_terminal::fg_parameter(c.attribute)) << x << "," << y; }
            ASSERT_EQ(t.at(x, y).bg, sim_terminal::bg_parameter(c.attribute)) << x << "," << y;
        }
    }
}

// The console operations the saver uses, applied to the back-end and, alike, to a model of our own.
struct twin {
    model::screen_buffer m;
    void start(int columns, int rows) {
        model::reset(m, static_cast<std::int16_t>(columns), static_cast<std::int16_t>(rows), 0x07);
        nt_console::start();
    }
    void clear(nt_console::color_type colour) {
        nt_console::clear_screen(colour);
        // Only the background changes; the foreground half of the current attribute is kept. With
        // a colour value of 1 and the starting attribute 0x07, the word is 0x17. It must be worked
        // out before set_attribute replaces the old one.
        const auto word = static_cast<std::uint16_t>((nt_console::color_value[static_cast<std::size_t>(colour)] << 4U) |
                                                     (m.attribute & 0x0FU));
        model::set_attribute(m, word);
        model::fill_attribute(m, word, static_cast<std::uint32_t>(m.columns * m.rows), {0, 0});
        model::fill_character(m, ' ', static_cast<std::uint32_t>(m.columns * m.rows), {0, 0});
        model::set_position(m, {0, 0});
    }
    void draw(int x, int y, int fg, int bg, char c) {
        nt_console::set_foreground(static_cast<nt_console::color_type>(fg));
        nt_console::set_background(static_cast<nt_console::color_type>(bg));
        nt_console::goto_xy(static_cast<std::int16_t>(x), static_cast<std::int16_t>(y));
        ASSERT_TRUE(nt_console::backend::write_stdout(c));
        const auto word = static_cast<std::uint16_t>(nt_console::color_value[static_cast<std::size_t>(fg)] |
                                                     (nt_console::color_value[static_cast<std::size_t>(bg)] << 4U));
        model::set_attribute(m, word);
        model::set_position(m, {static_cast<std::int16_t>(std::min(x, m.columns - 1)),
                                static_cast<std::int16_t>(std::min(y, m.rows - 1))});
        // The model is given a carriage return before the line feed, so a newline written to the
        // back-end is expected to do the work of both.
        if (c == '\n') { model::put(m, '\r'); }
        model::put(m, static_cast<std::uint8_t>(c));
    }
};
}  // namespace

TEST_F(pty_terminal, shows_exactly_the_screen_buffer_and_gives_the_mode_back) {
    open_pty(80, 25);
    twin w;
    w.start(80, 25);
    w.clear(nt_console::color_type::BLUE);
    nt_console::set_cursor(false);
    std::mt19937 random(7);
    for (int i = 0; i < 20000; ++i) {
        // All 256 byte values are drawn, other controls included, but 7 (BEL) becomes Q. The
        // compiler chooses the order in which the arguments below are evaluated, so one seed may
        // draw differently elsewhere; the comparison still holds, since both sides receive the
        // same values.
        const auto byte = static_cast<char>(random() % 256);
        w.draw(static_cast<int>(random() % 80), static_cast<int>(random() % 25), static_cast<int>(random() % 15),
               static_cast<int>(random() % 15), byte == 7 ? 'Q' : byte);
        if (i % 1000 == 0) { (void)nt_console::key_available(); }
    }
    nt_console::backend::finish();
    settle();
    // The reader thread runs until TearDown, so the screen is still shared here.
    const std::lock_guard<std::mutex> lock(guard);
    expect_same(*screen, w.m);
    EXPECT_FALSE(screen->cursor_visible);
    EXPECT_EQ(screen->x, w.m.cursor.x);  // parked where the model's cursor is, in its colours
    EXPECT_EQ(screen->y, w.m.cursor.y);
    EXPECT_EQ(screen->fg, sim_terminal::fg_parameter(w.m.attribute));
}

TEST_F(pty_terminal, repaints_the_whole_screen_at_a_new_size) {
    open_pty(80, 25);
    twin w;
    w.start(80, 25);
    w.clear(nt_console::color_type::GREEN);
    // This cell lies outside the 40 by 12 and 1 by 1 sizes below, so shrinking has something to
    // cut off.
    w.draw(70, 20, 14, 1, 'x');
    (void)nt_console::key_available();
    for (const auto& [columns, rows] : {std::pair{40, 12}, std::pair{1, 1}, std::pair{120, 40}, std::pair{80, 25}}) {
        // The new size must be in place before the signal is raised, or the back-end could ask for
        // it and get the old one.
        resize(columns, rows);
        (void)raise(SIGWINCH);  // the pty is not our controlling terminal: the kernel tells its own group only
        nt_console::backend::buffer_info info{};
        ASSERT_TRUE(nt_console::backend::query_buffer(nt_console::backend::handle{1}, info));
        EXPECT_EQ(info.size.x, columns);
        EXPECT_EQ(info.size.y, rows);
        model::resize(w.m, static_cast<std::int16_t>(columns), static_cast<std::int16_t>(rows));
        // The bottom right corner, (39, 11) at 40 by 12 and (0, 0) at 1 by 1, tests the edge of
        // the new size on both sides.
        w.draw(columns - 1, rows - 1, 3, 4, 'z');
        std::this_thread::sleep_for(refresh_interval + 5ms);  // past one refresh interval
        (void)nt_console::key_available();
        (void)nt_console::key_available();
    }
    nt_console::backend::finish();
    settle();
    const std::lock_guard<std::mutex> lock(guard);
    expect_same(*screen, w.m);
}

TEST_F(pty_terminal, a_typed_key_waits_and_stays_waiting) {
    open_pty(80, 25);
    twin w;
    w.start(80, 25);
    EXPECT_FALSE(nt_console::key_available());
    ASSERT_EQ(write(master, "q", 1), 1);
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    while (!nt_console::key_available() && std::chrono::steady_clock::now() < deadline) {}
    // Polling must not consume the key, however often it is repeated.
    for (int i = 0; i < 1000; ++i) {
        ASSERT_TRUE(nt_console::key_available()) << i;
    }
    nt_console::backend::finish();
    int queued = 0;
    ASSERT_EQ(ioctl(slave, FIONREAD, &queued), 0);
    EXPECT_EQ(queued, 1) << "the key is left for the next reader";
}

// A terminal that has stopped reading: the pty fills, yet a typed key is seen at once and stays waiting; when the
// terminal reads again, the closing drawn against what it was sent leaves it showing exactly the model, with no
// sequence cut.
TEST_F(pty_terminal, a_key_is_seen_while_the_terminal_reads_nothing_and_the_closing_is_right) {
    open_pty(80, 25);
    reading = false;
    twin w;
    w.start(80, 25);
    w.clear(nt_console::color_type::BLUE);
    nt_console::set_cursor(false);
    std::mt19937 random(5);
    // The generator is captured by reference, so each call carries on the random sequence instead
    // of repeating the same cells.
    const auto frames = [&](int count) {
        for (int i = 0; i < count; ++i) {
            w.draw(static_cast<int>(random() % 80), static_cast<int>(random() % 25), static_cast<int>(random() % 15),
                   static_cast<int>(random() % 15), static_cast<char>('A' + random() % 26));
        }
    };
    for (int round = 0; round < 30; ++round) {  // 30 refreshes' worth: far more than the pty holds
        frames(2000);
        std::this_thread::sleep_for(refresh_interval + 1ms);
        // No key has been typed yet, so a full pty must not be mistaken for one.
        for (int i = 0; i < 256; ++i) {
            ASSERT_FALSE(nt_console::key_available());
        }
    }
    // Keys travel from master to slave, apart from the output that is stuck the other way, so this
    // write succeeds although the pty is full.
    ASSERT_EQ(write(master, "q", 1), 1);
    bool seen = false;
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    // Drawing goes on between polls, so the key has to be noticed while output is still pending.
    while (!seen && std::chrono::steady_clock::now() < deadline) {
        frames(50);
        seen = nt_console::key_available();
    }
    ASSERT_TRUE(seen) << "the key waits behind a terminal that reads nothing";
    w.clear(nt_console::color_type::BLACK);
    // The foreground index runs from 1 to 14 and wraps (x = 13 gives 14, x = 14 gives 1), so it
    // never equals the background's 0. Every fifth column is a blank.
    for (int x = 0; x < 47; ++x) {
        w.draw(x, 24, 1 + x % 14, 0, x % 5 == 0 ? ' ' : '*');
    }
    // Reading must resume before finish(), which drains the pty and would otherwise wait on a
    // terminal that takes nothing.
    reading = true;
    nt_console::backend::finish();
    settle();
    {
        const std::lock_guard<std::mutex> lock(guard);
        expect_same(*screen, w.m);
    }
    int queued = 0;
    ASSERT_EQ(ioctl(slave, FIONREAD, &queued), 0);
    EXPECT_EQ(queued, 1) << "the key is left for the next reader";
}
