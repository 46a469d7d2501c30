// The terminal's answers, carried from the keyboard to the pacing decisions.
#include "answers.hpp"

#include "clock.hpp"
#include "keyboard.hpp"
#include "settle.hpp"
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

// Reads what waits and takes the answers in it; the handled signals are held already.
void take_waiting_held() {
    bytes.clear();
    (void)keyboard::read_waiting(bytes);
    const pacing::input_split split = pacing::take_input(state, bytes, monotonic_seconds());
    typed += split.keys;
    reports.insert(reports.end(), split.reports.begin(), split.reports.end());
}

void take_waiting() {
    const signals_held held = hold_signals();
    take_waiting_held();
    let_signals_in(held);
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

void refresh_sent(const pacing::refresh_plan& plan, std::size_t own_lead, std::size_t sent, std::size_t cells,
                  std::size_t taken_at_once) {
    const signals_held held = hold_signals();
    pacing::refresh_sent(state, plan, own_lead, monotonic_seconds(), sent, cells, taken_at_once);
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

namespace {
// The seam's calls for the wait at the end: the keyboard, the clock, the handled signals.
struct seam_calls {
    signals_held held{};
    bool holding{false};
    static double now() { return monotonic_seconds(); }
    static bool keyboard() { return keyboard::fd() >= 0 && !keyboard::gone(); }
    static std::size_t waiting() { return keyboard::bytes_waiting(); }
    static void wait_for_input(int ms) { (void)keyboard::wait_for_input(ms); }
    static void pause() { pause_briefly(); }
    static void take(double /*now*/) { take_waiting_held(); }
    void hold() {
        if (!holding) { held = hold_signals(); }
        holding = true;
    }
    void let_in() {
        if (holding) { let_signals_in(held); }
        holding = false;
    }
};

// A signal handler's: poll, read and the pacing decisions only, into a buffer of its own. The signals are held
// already while a handler runs.
struct handler_calls {
    std::array<char, 256>& buffer;
    static double now() { return monotonic_seconds(); }
    static bool keyboard() { return keyboard::fd() >= 0 && !keyboard::gone(); }
    static std::size_t waiting() { return keyboard::bytes_waiting(); }
    static void wait_for_input(int ms) { (void)keyboard::wait_for_input(ms); }
    static void pause() { pause_briefly(); }
    void take(double at) {
        const std::size_t count = std::min(keyboard::bytes_waiting(), buffer.size());
        const ssize_t n = count == 0 ? 0 : read(keyboard::fd(), buffer.data(), count);
        (void)pacing::take_answers(state, buffer.data(), n > 0 ? static_cast<std::size_t>(n) : 0, at);
    }
    void hold() {}
    void let_in() {}
};
}  // namespace

void settle() {
    seam_calls calls;
    pacing::settle(state, calls, false, pacing::after_settle::forget);
}

void settle_now(bool stopping) {
    static std::array<char, 256> buffer{};  // a handler's: nothing allocated
    handler_calls calls{buffer};
    pacing::settle(state, calls, true, stopping ? pacing::after_settle::keep : pacing::after_settle::forget);
}

}  // namespace nt_console::posix::answers
