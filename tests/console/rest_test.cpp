// When the frame loop rests: the key poll's wait in virtual time, and on a paced link the saver's frames over the
// in-memory console against what the refreshes can show.
#include "nt_console.hpp"
#include "orvexss.hpp"
#include "rest.hpp"
#include "support.hpp"
#include "vt_render.hpp"

#include <string>

namespace memory = nt_console::memory;
namespace rest = nt_console::rest;

namespace {
constexpr double interval = 0.05;
constexpr std::size_t cells = 2000;

// A record whose frames since the last refresh are `frames`, the last try at `last_try`.
rest::state after(std::uint64_t frames, double last_try) {
    rest::state s{};
    rest::reset(s, cells);
    rest::tried(s, last_try);
    rest::refreshed(s, cells, 21000, rest::no_budget, false);
    for (std::uint64_t i = 0; i < frames; ++i) {
        (void)rest::frame(s);
    }
    return s;
}
}  // namespace

TEST(rest, waits_once_the_frames_renew_every_cell_until_the_refresh_or_the_next_try) {
    const std::uint64_t enough = cells * rest::frames_per_cell;
    struct sample {
        const char* what;
        std::uint64_t frames;
        double last_try;
        double now;
        double due;
        bool urgent;
        bool unread;
        int ms;
    };
    for (const sample& c : {
             sample{"frames not yet enough", enough - 1, 10.0, 10.004, 10.05, false, false, 0},
             sample{"enough: until the refresh, rounded up", enough, 10.0, 10.0041, 10.05, false, false, 46},
             sample{"the refresh is due", enough, 10.0, 10.05, 10.05, false, false, 0},
             sample{"the link took nothing: the next try", enough, 10.07, 10.0805, 10.05, false, false, 40},
             sample{"a probe wants the refresh at once", enough, 10.07, 10.0702, 10.05, true, false, 1},
             sample{"that try is past", enough, 10.07, 10.0712, 10.05, true, false, 0},
             sample{"bytes wait unread", enough, 10.0, 10.004, 10.05, false, true, rest::unread_look_ms},
             sample{"a clock that jumped back: an interval at most", enough, 10.0, 9.0, 10.05, false, false, 50},
         }) {
        const rest::state s = after(c.frames, c.last_try);
        EXPECT_EQ(rest::wait_ms(s, c.now, c.due, interval, c.urgent, c.unread), c.ms) << c.what;
    }
    rest::state awake{};
    awake.awake = true;
    rest::reset(awake, cells);
    bool told = false;
    for (std::uint64_t i = 0; i < 2 * enough; ++i) {
        told = rest::frame(awake) || told;
    }
    EXPECT_FALSE(told) << "the benchmarks' loop is never told its frames are enough";
    EXPECT_EQ(rest::wait_ms(awake, 10.004, 10.05, interval, false, false), 0);
    rest::state resized = after(0, 10.0);
    rest::resize(resized, 100);
    EXPECT_EQ(resized.limit, 100 * rest::frames_per_cell) << "a resized screen";
}

// A paced link: each refresh sends at most its budget, the cells it could not send go next time, and the frames
// between two refreshes are about as many as a refresh shows, whatever the budget. Once the link runs free, a refresh
// waits for frames that renew every cell again.
TEST(rest, a_paced_link_draws_no_more_frames_than_a_refresh_shows) {
    for (const std::size_t budget : {std::size_t{40}, std::size_t{640}, std::size_t{6000}}) {
        memory::reset(80, 25, 0x07);
        memory::keep_journal(false);
        nt_console::start();
        saver::run_state state{};
        saver::reset(state.gen, 20261222);
        nt_console::clear_screen(nt_console::color_type::BLACK);
        rest::state s{};
        rest::reset(s, cells);
        nt_console::vt::terminal_state shown{};
        std::string out;
        double frames = 0;
        double sent = 0;
        double bytes = 0;
        constexpr int refreshes = 300;
        constexpr int warm_up = refreshes / 3;  // the first full screen and its frames
        for (int refresh = 0; refresh < refreshes; ++refresh) {
            std::uint64_t drawn = 0;
            do {
                saver::asdf(state);
                ++drawn;
            } while (!rest::frame(s));
            out.clear();
            nt_console::vt::render(memory::screen(), shown, out, false, refresh == 0 ? rest::no_budget : budget);
            rest::refreshed(s, shown.marks.size(), out.size(), refresh == 0 ? rest::no_budget : budget, true);
            if (refresh >= warm_up) {
                frames += static_cast<double>(drawn);
                sent += static_cast<double>(shown.marks.size());
                bytes += static_cast<double>(out.size());
            }
        }
        constexpr double counted = refreshes - warm_up;
        std::cout << "  budget " << budget << ": " << frames / counted << " frames and " << sent / counted
                  << " cells a refresh, " << bytes / counted << " bytes\n";
        // A tenth of the frames write nothing, and a few land on a cell already waiting.
        EXPECT_LE(frames, 1.25 * sent) << budget;
        EXPECT_GE(bytes, 0.8 * static_cast<double>(budget) * counted) << budget << ": the refreshes go full";
        rest::refreshed(s, shown.marks.size(), out.size(), budget, false);
        EXPECT_EQ(s.limit, s.enough) << budget << ": free again";
    }
}
