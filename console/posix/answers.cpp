// The terminal's answers, carried from the keyboard to the pacing decisions.
#include "answers.hpp"

#include "clock.hpp"
#include "keyboard.hpp"
#include "signal_set.hpp"

#include <algorithm>
#include <array>
#include <csignal>
#include <ctime>
#include <deque>
#include <string>
#include <unistd.h>

namespace nt_console::posix::answers {

namespace {
pacing::state state{};
std::string typed;                   // keys that came among the answers: taken, served to the key read first
// Scratch for one read: take_waiting() empties it first, so an answer cut off at the end of a read
// can't be kept here between reads.
std::string bytes;                   // read and not yet split
std::deque<pacing::report> reports;  // answers to the measurement's requests, not yet handed on

// The handled signals stay out while the pacing state changes: their handlers take answers too.
struct signals_held {
    // The mask as it was before the hold. Putting this back, rather than unblocking the handled
    // set, leaves blocked whatever the caller had blocked already.
    sigset_t previous{};
};

signals_held hold_signals() {
    signals_held held;
    const sigset_t block = signal_set::handled();
    (void)pthread_sigmask(SIG_BLOCK, &block, &held.previous);
    return held;
}

void let_signals_in(const signals_held& held) { (void)pthread_sigmask(SIG_SETMASK, &held.previous, nullptr); }

// Only the split runs with the signals held. The three containers can change outside the hold
// because settle_now(), the handler's path, touches the pacing state and none of them. Keys and
// reports go on the end, so both keep their order of arrival.
void take_waiting() {
    bytes.clear();
    (void)keyboard::read_waiting(bytes);
    const signals_held held = hold_signals();
    const pacing::input_split split = pacing::take_input(state, bytes, monotonic_seconds());
    let_signals_in(held);
    typed += split.keys;
    reports.insert(reports.end(), split.reports.begin(), split.reports.end());
}

// Sleeps 5 ms instead of polling: the unread key would make a poll return at once and the loop in
// settle() spin. A signal may cut the sleep short, which is harmless since the callers check their
// deadline each round.
void pause_briefly() {
    const timespec step{0, 5'000'000};
    (void)nanosleep(&step, nullptr);  // a key waits alone: watch for an answer behind it
}
}  // namespace

pacing::state& link() { return state; }

// Changes the state without holding the signals, so it has to run while no handler is installed;
// the back-end's start() calls it before install_handlers().
void reset(std::int16_t columns, std::int16_t rows) {
    pacing::reset(state, columns, rows);
    typed.clear();
    reports.clear();
}

verdict look_at_input() {
    const std::size_t waiting = keyboard::bytes_waiting();
    const signals_held held = hold_signals();
    const pacing::input_action action = pacing::on_input(state, waiting, monotonic_seconds());
    let_signals_in(held);
    switch (action) {
    case pacing::input_action::none:
        return verdict::none;
    case pacing::input_action::wait:
        return verdict::on_hold;
    case pacing::input_action::key:
        return verdict::key;
    case pacing::input_action::read:
        take_waiting();
        // Keys left from an earlier read count too, so this can say key when the bytes just read
        // were answers only.
        return typed.empty() ? verdict::none : verdict::key;
    }
    return verdict::key;
}

pacing::refresh_plan plan_refresh() {
    const signals_held held = hold_signals();
    pacing::refresh_plan plan = pacing::plan_refresh(state, monotonic_seconds());
    let_signals_in(held);
    return plan;
}

void refresh_sent(const pacing::refresh_plan& plan, std::size_t sent, std::size_t cells, std::size_t taken_at_once) {
    const signals_held held = hold_signals();
    pacing::refresh_sent(state, plan, monotonic_seconds(), sent, cells, taken_at_once);
    let_signals_in(held);
}

bool next_report(pacing::report& out) {
    if (reports.empty()) { return false; }
    out = reports.front();
    reports.pop_front();
    return true;
}

bool keys_taken() { return !typed.empty(); }

// Call only after keys_taken() said true: on an empty string this would return 0, the same as a
// typed NUL. The cast keeps bytes above 127 positive, so 0xE9 comes back as 233.
int next_taken() {
    const auto c = static_cast<unsigned char>(typed[0]);
    typed.erase(0, 1);
    return c;
}

void settle() {
    signals_held held = hold_signals();
    if (pacing::unsettled(state, monotonic_seconds())) {
        // Fixed once, before the loop, so that answers trickling in cannot prolong the wait.
        const double deadline = pacing::settle_deadline(state, monotonic_seconds());
        while (pacing::unsettled(state, monotonic_seconds())) {
            const double left = deadline - monotonic_seconds();
            if (left <= 0 || keyboard::fd() < 0 || keyboard::gone()) { break; }
            const std::size_t waiting = keyboard::bytes_waiting();
            // At most 20 ms a round. The added 1 keeps the timeout from truncating to 0 near the
            // end: 0.0004 s left gives 1.4, so 1 ms, while 0.5 s gives 501, cut to 20.
            const int wait_ms = static_cast<int>(std::min(left * 1000 + 1, 20.0));
            const bool read =
                pacing::on_input_ending(state, waiting, monotonic_seconds()) == pacing::input_action::read;
            let_signals_in(held);  // the waits let a signal in: Ctrl+C still ends the run at once
            if (read) {
                if (waiting == 0) { (void)keyboard::wait_for_input(wait_ms); }  // the rest of one held in part
                take_waiting();
            } else if (waiting == 0) {
                (void)keyboard::wait_for_input(wait_ms);
            } else {
                pause_briefly();
            }
            // Held again before the loop condition looks at the state, and still held on each way
            // out, so settled() below runs under the hold.
            held = hold_signals();
        }
        pacing::settled(state);
    }
    let_signals_in(held);
}

void settle_now() {
    static std::array<char, 256> buffer{};  // a handler's: nothing allocated
    const double deadline = pacing::settle_deadline(state, monotonic_seconds());
    while (pacing::unsettled(state, monotonic_seconds())) {
        const double now = monotonic_seconds();
        if (now >= deadline || keyboard::fd() < 0 || keyboard::gone()) { break; }
        std::size_t waiting = keyboard::bytes_waiting();
        const int wait_ms = static_cast<int>(std::min((deadline - now) * 1000 + 1, 20.0));
        if (pacing::on_input_ending(state, waiting, now) == pacing::input_action::read) {
            if (waiting == 0 && keyboard::wait_for_input(wait_ms)) { waiting = keyboard::bytes_waiting(); }
            // At most 256 bytes a round; a longer input is finished by later rounds. A failed read
            // counts as 0 bytes.
            const ssize_t n = waiting == 0 ? 0 : read(keyboard::fd(), buffer.data(), std::min(waiting, buffer.size()));
            (void)pacing::take_answers(state, buffer.data(), n > 0 ? static_cast<std::size_t>(n) : 0,
                                       monotonic_seconds());
        } else if (waiting == 0) {
            (void)keyboard::wait_for_input(wait_ms);
        } else {
            pause_briefly();
        }
    }
    pacing::settled(state);
}

}  // namespace nt_console::posix::answers
