// A simulated link and terminal in virtual time, driving the back-end's own refreshes (refresh.hpp) and pacing
// decisions over a real screen model: the program's frames go into a pty, across a link with a rate that may change
// and a one-way delay (or, as ssh does, out of the pty at once into a buffer behind the rate), to a terminal that
// draws them and answers requests as real and odd terminals do; its answers and the user's key come back into the
// program's keyboard. After the program ends, whatever the keyboard still gets goes to "the shell". A whole run of
// seconds plays in a few milliseconds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace link_sim {

enum class terminal_kind : unsigned char {
    normal,       // answers every request once it has drawn everything before it
    never,        // answers nothing
    twice,        // answers every request twice, a moment apart, as a chain of two terminals does
    first_only,   // answers the first request only
    late,         // every answer `late_s` later than it would be
    stall,        // the answer numbered `stall_at` is held `late_s`, and every later one behind it
    eight_bit,    // answers with the 8-bit CSI, 0x9B, in place of ESC [
    other_reply,  // answers each request with a reply of another kind, CSI ? 62 ; 22 c
    drops,        // loses one answer in `drop_every`, the first never
};

// A change of the link's rate at a moment of the run: bytes a second, 0 stalled, -1 unlimited.
struct rate_change {
    double at;
    double rate;
};

struct link_case {
    std::string name{};
    double rate{0};     // bytes a second from the program to the terminal at the start; 0: unlimited
    double one_way{0};  // seconds, each way
    bool ssh{false};    // the pty is read at once into a buffer behind the rate, as sshd does
    terminal_kind terminal{terminal_kind::normal};
    double late_s{0};
    int stall_at{0};
    double key_at{3.0};                  // when the user types the key, at the terminal
    std::string key{"q"};                // its bytes
    double signal_at{-1};                // when the program gets an ending signal instead (Ctrl+C, SIGTERM)
    std::size_t split_at{0};             // each answer's bytes in two parts cut here, when not 0
    double split_gap{0};                 // between the two parts
    std::vector<rate_change> changes{};  // later rates, in order
    std::size_t buffer{0};      // ssh: the bytes the link holds behind the rate (sshd's and TCP's buffers); 0: no bound
    bool wide{false};           // the terminal draws the ambiguous-width glyphs two columns wide
    bool bytes{false};          // the terminal reads UTF-8 as bytes
    bool wraps_at_once{false};  // the terminal wraps at once after the last column
    int drop_every{0};          // drops: one answer in this many is lost
    double stop_at{-1};         // Ctrl+Z
    double continue_at{-1};     // SIGCONT, before or after the stop has taken effect
    bool first_split{false};    // the first answer may be cut too (a fast link, written in two parts)
};

struct run_result {
    bool ended_by_itself{false};  // the run ended before the key reached the program
    double key_arrived{-1};       // when the key reached the program's keyboard, behind what the terminal sent first
    double key_seen{-1};          // when the program saw the key (program time; the key left the terminal at key_at)
    std::string keys_taken{};     // the bytes the program read as keys, among answers
    double closing_sent{-1};      // when the program had written the whole closing
    double banner_drawn{-1};      // when the terminal had drawn the closing's last byte
    double exited{-1};
    bool answered_before_exit{false};  // the terminal's first answer reached the program before it ended
    int answers_before_exit{0};        // the answers to its requests it had taken by then, first copies
    std::string shell_got;             // what the program that reads the terminal next gets
    std::size_t shell_got_stopped{0};  // of which the first bytes came while the program was stopped
    double first_full_screen{-1};      // when the terminal had drawn a full screen's worth of cells
    double longest_gap_before_key{0};  // the longest time the terminal drew no frame, from the first to the key
    double longest_trip{0};            // the longest a request took to its answer, on this link
    double unanswered_for{0};          // the longest a request still unanswered had waited when the watch ended
    double most_in_flight{0};          // the most bytes written and not yet drawn, before the key, beyond the bound
    double in_flight_bound_at{-1};     // when the most went past the bound; -1 never
    std::string screen_wrong;          // the first cell of the final screen that differs from the closing
    double stopped_at{-1};             // when the stop took effect
    double resumed_at{-1};             // when frames went again after the continue
    int requests{0};
    int answers{0};
};

// Plays one run for at most `limit` seconds of virtual time, and `after` seconds more of the link once the program
// has ended, for what reaches the shell.
run_result play(const link_case& c, double limit = 20.0, double after = 10.0);

// A run's schedule drawn from a seed: rates, delays, buffers, terminals, keys and signals.
link_case random_case(std::uint64_t seed);

// The case as a line of C++ to paste into a table of fixed cases.
std::string as_row(const link_case& c);

// The rate in force at `t`: -1 unlimited, 0 stalled.
double rate_at(const link_case& c, double t);

// The closing's bytes, about: a clear and the banner.
inline constexpr std::size_t closing_bytes = 2837;
// A full screen of random cells in the saver's colours.
inline constexpr std::size_t full_screen_bytes = 21184;

}  // namespace link_sim
