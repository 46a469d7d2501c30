// The wait at the end for the terminal's answers still on their way, as one loop over the pacing decisions whose
// calls to the keyboard and the clock the caller passes in: the seam's own, a signal handler's (which allocate
// nothing), or a simulation's in virtual time.
#pragma once

#include "pacing.hpp"

#include <algorithm>
#include <cstddef>

namespace nt_console::pacing {

// What settle() asks of its caller, as members of `calls`:
//   double now();                    the monotonic clock, in seconds
//   bool keyboard();                 there is a keyboard, and it has not gone away
//   std::size_t waiting();           the bytes waiting to be read (FIONREAD)
//   void wait_for_input(int ms);     waits at most `ms` for input
//   void pause();                    a few milliseconds: a key waits alone, an answer may come behind it
//   void take(double now);           reads what waits and hands it to take_input() or take_answers()
//   void hold(); void let_in();      the handled signals held while the state changes, and let in for the waits
enum class after_settle : unsigned char {
    forget,  // the run ends: the answers still out are forgotten
    keep,    // the run stops for a while: the answers still out may come after it goes on
};

// Waits, for a bounded time, for the answers still out, and takes them. The bound follows the answers as they
// come: each late one shows a longer trip, and the wait for the others grows with it, never past `settle_most_s`
// from the start. A key waiting alone stays unless an answer comes behind it.
template <typename io> void settle(state& s, io& calls, bool for_signal, after_settle then) {
    calls.hold();
    const double start = calls.now();
    double deadline = start;    // the answers' bound: it grows as late ones show longer trips
    double held_until = start;  // an answer's start read at that bound: its rest is awaited
    while (unsettled(s, calls.now())) {
        const double now = calls.now();
        // From the start: what is held, with nothing due, does not move the bound on. What is held moves it only
        // while it is held: once its rest has come, the answers' bound holds again.
        const double due =
            std::min(for_signal ? signal_deadline(s, start) : settle_deadline(s, start), start + settle_most_s);
        if (!holding(s)) { deadline = std::max(deadline, due); }
        const double bound = holding(s) ? std::max({deadline, due, held_until}) : deadline;
        if (!calls.keyboard()) { break; }
        const std::size_t waiting = calls.waiting();
        if (now >= bound) {
            // What came while the closing went (a slow link takes long to drain) is taken before the end; an
            // answer's start among it is awaited as any held.
            if (waiting == 0) { break; }
            if (on_input_ending(s, waiting, now) != input_action::read) {
                // A few bytes alone, just seen: a signal's wait goes on for the rest of the answer they may begin.
                if (!for_signal || std::min(signal_deadline(s, start), start + settle_most_s) <= now) { break; }
                continue;
            }
            calls.take(now);
            if (!holding(s)) { break; }
            held_until = std::min(std::max(bound, settle_deadline(s, calls.now())), start + settle_most_s);
            continue;
        }
        const int wait_ms = static_cast<int>(std::min((bound - now) * 1000 + 1, 20.0));
        const bool read = on_input_ending(s, waiting, now) == input_action::read;
        calls.let_in();  // the waits let a signal in: Ctrl+C still ends the run at once
        if (read) {
            if (waiting == 0) { calls.wait_for_input(wait_ms); }  // the rest of one held in part
            calls.hold();
            calls.take(calls.now());
        } else {
            if (waiting == 0) {
                calls.wait_for_input(wait_ms);
            } else {
                calls.pause();
            }
            calls.hold();
        }
    }
    if (then == after_settle::forget) { settled(s); }
    calls.let_in();
}

}  // namespace nt_console::pacing
