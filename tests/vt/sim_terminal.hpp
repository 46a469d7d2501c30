// The simulated link's terminal: a small VT screen that draws what reaches it, glyphs wide or read as bytes as a
// case asks, and answers each cursor-position request in the case's manner: on time, late, twice, in the 8-bit
// form, in another kind's form, cut in two, or not at all.
#pragma once

#include "link_sim.hpp"
#include "vt_screen.hpp"

#include <string>
#include <vector>

namespace sim_terminal {

// One answer, or one part of it, as the terminal sends it.
struct reply {
    std::string bytes;
    double sent_at;  // when it leaves the terminal
    int request;     // the request it answers, counted from 0; -1 for a second part or a double
};

struct terminal {
    link_sim::link_case manner;
    vt_test::terminal screen{80, 25};
    int answers_given{0};
    double held_until{0};  // a stall holds every answer behind it

    // Draws `bytes`, reached at `at`.
    void feed(const std::string& bytes, double at);
    // A key typed at `at`: it follows whatever the terminal has sent before, the rest of a cut answer too.
    void type(const std::string& key, double at);
    // The answers to the requests drawn so far, and the keys, not yet taken.
    std::vector<reply> take_replies(double at);

    std::vector<reply> ready;
    void send(const std::string& form, double out, int request);
};

terminal for_case(const link_sim::link_case& c);

}  // namespace sim_terminal
