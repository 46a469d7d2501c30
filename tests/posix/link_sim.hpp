// A simulated link and terminal in virtual time, driving the pacing decisions exactly as the back-end's glue does:
// the program's refreshes go into a pty, across a link with a rate and a one-way delay (or, as ssh does, out of the
// pty at once into a queue behind the rate), to a terminal that answers requests as real and odd terminals do, and
// its answers and the user's key come back into the program's keyboard. After the program ends, whatever the
// keyboard still gets goes to "the shell". A whole run of seconds plays in milliseconds.
#pragma once

#include <cstddef>
#include <string>

namespace link_sim {

enum class terminal_kind : unsigned char {
    normal,        // answers every request once it has drawn everything before it
    never,         // answers nothing
    twice,         // answers every request twice, a moment apart, as a chain of two terminals does
    first_only,    // answers the first request only
    late,          // every answer `late_s` later than it would be
    stall,         // the answer numbered `stall_at` is held `late_s`, and every later one behind it
    eight_bit,     // answers with the 8-bit CSI, 0x9B, in place of ESC [
    da2_form,      // answers DA1 in the DA2 form, CSI > 0 ; 10 ; 1 c
    other_form,    // answers each request in the other kind's form: a position report for DA, DA for a report
    reports_only,  // answers cursor-position reports, never DA (as Eterm does)
};

struct link_case {
    const char* name;
    double rate;      // bytes a second from the program to the terminal; 0: unlimited
    double one_way;   // seconds, each way
    bool ssh{false};  // the pty is read at once into a queue behind the rate, as sshd does
    terminal_kind terminal{terminal_kind::normal};
    double late_s{0};
    int stall_at{0};
    double key_at{3.0};       // when the user types the key, at the terminal
    std::string key{"q"};     // its bytes
    double signal_at{-1};     // when the program gets an ending signal instead (Ctrl+C, SIGTERM)
    std::size_t split_at{0};  // each answer's bytes in two parts cut here, when not 0
    double split_gap{0};      // between the two parts
    double rate_after{-1};    // the link's rate from `change_at` on, when not -1 (0: stalled)
    double change_at{0};
    double rate_later{-1};  // and from `change_back_at` on, when not -1
    double change_back_at{0};
};

struct run_result {
    bool ended_by_itself{false};  // the run ended before the key reached the program
    double key_seen{-1};          // when the program saw the key (program time; the key left the terminal at key_at)
    double closing_sent{-1};      // when the program had written the whole closing
    double banner_drawn{-1};      // when the terminal had drawn the closing's last byte
    double exited{-1};
    std::string shell_got;             // what the program that reads the terminal next gets
    double first_full_screen{-1};      // when the terminal had drawn a full screen's worth of cells
    double longest_gap_before_key{0};  // the longest time the terminal drew no frame, from the first to the key
    double longest_trip{0};            // the longest a request took to its answer, on this link
    int requests{0};
    int answers{0};
};

// Plays one run for at most `limit` seconds of virtual time, and `after` seconds more of the link once the program
// has ended, for what reaches the shell.
run_result play(const link_case& c, double limit = 20.0, double after = 10.0);

// The closing's bytes: a clear and the banner, after a full screen of frames.
inline constexpr std::size_t closing_bytes = 2837;
// A full screen of random cells in the saver's colours.
inline constexpr std::size_t full_screen_bytes = 21184;

}  // namespace link_sim
