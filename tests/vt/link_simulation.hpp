// The simulation's inside, shared by its two halves: the program's side (link_sim.cpp), which drives the
// back-end's own refresh and pacing calls step by step as the seam does, and the link's (link_wire.cpp): the pty,
// sshd's buffer, the rate and the delay, the terminal that draws and answers, and what the promises measure on the
// way. Internal to the simulation.
#pragma once

#include "link_sim.hpp"
#include "pacing.hpp"
#include "refresh.hpp"
#include "screen_model.hpp"
#include "sim_terminal.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <string>
#include <utility>
#include <vector>

namespace link_sim::detail {

namespace pacing = nt_console::pacing;
namespace refresh = nt_console::refresh;
namespace model = nt_console::model;

inline constexpr double step = 0.0005;           // seconds of virtual time per step of the program
inline constexpr std::size_t pty_room = 20'480;  // what a Linux pty takes before a write finds no room
inline constexpr int columns = 80;
inline constexpr int rows = 25;
inline constexpr int frames_per_step = 30;            // the saver renews every cell several times between two refreshes
inline constexpr double in_flight_slack = 4096;       // the refresh that goes as the rate changes, and the first probes
inline constexpr double in_flight_trip_least = 0.02;  // a round trip counts as at least this long for the bound
// What a link too fast to measure may hold as it slows: 20 ms of the fastest it reads as, for a fast link near by is
// asked rarely, so that a key is seldom read with an answer.
inline constexpr double unlimited_window = 40e6 * 0.02;

// Bytes shown with ESC as ^, for the trace.
inline std::string printable(const std::string& bytes) {
    std::string out;
    for (const char ch : bytes) {
        if (ch == 0x1b) {
            out += "^";
        } else {
            out += ch;
        }
    }
    return out;
}

// Bytes in order, taken from the front without moving the rest each time.
struct byte_queue {
    std::string data;
    std::size_t head{0};
    [[nodiscard]] std::size_t size() const { return data.size() - head; }
    [[nodiscard]] bool empty() const { return size() == 0; }
    void append(const std::string& bytes, std::size_t from, std::size_t n) { data.append(bytes, from, n); }
    std::string take(std::size_t n) {
        std::string out = data.substr(head, n);
        head += n;
        if (head > 65536 && head * 2 > data.size()) {
            data.erase(0, head);
            head = 0;
        }
        return out;
    }
};

// A small, fast generator for the frames: splitmix64.
struct frame_random {
    std::uint64_t state{7};
    std::uint64_t operator()() {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30U)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27U)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31U);
    }
};

enum class phase : unsigned char { running, closing, settling, stopped, exited };

struct simulation {
    const link_case& c;
    run_result r{};
    frame_random random{};

    // The program.
    model::screen_buffer screen{};
    refresh::state refreshes{};
    pacing::state link{};
    phase now{phase::running};
    bool handler{false};   // the settle runs in a signal handler: keys are dropped
    bool stopping{false};  // the settle is a stop's: the program stops after it
    bool stop_taken{false};
    bool continued{false};
    bool repaint{false};
    std::string closing;  // the closing's bytes, written as the pty takes them
    std::size_t closing_written{0};

    // Program to terminal: the pty, then (ssh) a buffer behind the rate, then the wire's delay.
    byte_queue pty;
    byte_queue buffer;
    double allowance{0};
    std::deque<std::pair<double, std::string>> wire;  // arrival at the terminal, bytes
    double written_total{0};
    double drawn_total{0};
    double written_while_silent{0};
    double closing_ends{-1};         // written_total at the closing's last byte
    std::vector<double> request_at;  // when each request went into the pty
    std::vector<bool> replied;       // and whether the terminal has answered it

    // The terminal, and terminal to program.
    sim_terminal::on_link term;
    std::deque<std::pair<double, std::string>> upstream;  // arrival at the keyboard, bytes
    double last_arrival{0};
    std::string keyboard;  // arrived, not read
    double last_cells_at{-1};
    bool key_typed{false};
    bool late_watch{false};  // past the promises' own watch: only what reaches the shell counts

    double t{0};
    bool trace{std::getenv("LINK_SIM_TRACE") != nullptr};

    explicit simulation(const link_case& lc) : c{lc}, term{sim_terminal::for_case(lc)} {}

    // The link and the terminal (link_wire.cpp).
    // Sends bytes up from the terminal: they reach the keyboard one way later, in order.
    void send_up(double at, std::string bytes, int request);
    // The most the link may hold at a rate, what it drains between two moments (-1: unlimited meanwhile), and the
    // bound now, after any change of rate.
    [[nodiscard]] double bound_at(double rate) const;
    [[nodiscard]] double drained(double from, double to) const;
    [[nodiscard]] double in_flight_bound() const;
    void note_in_flight();
    void check_screen();
    void draw(const std::string& bytes);
    void link_step();
    std::size_t write(const std::string& bytes, std::size_t from);

    // The program (link_sim.cpp).
    void frames();
    void frame_refresh();
    void take(const std::string& bytes);
    void end_run();
    void poll_keyboard();
    void settle_step();
    void signals();
    void run(double limit, double after);
};

}  // namespace link_sim::detail
