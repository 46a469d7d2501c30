// The terminal's answers, carried from the keyboard to the pacing decisions.
#include "answers.hpp"

#include "clock.hpp"
#include "keyboard.hpp"

#include <algorithm>
#include <ctime>
#include <string>

namespace nt_console::posix::answers {

namespace {
pacing::state state{};
std::string typed;  // keys that came among the answers: taken, served to the key read first
std::string bytes;  // read and not yet split
}  // namespace

pacing::state& link() { return state; }

void reset() {
    pacing::reset(state);
    typed.clear();
}

bool listening() { return pacing::listening(state, keyboard::bytes_waiting()); }

bool take() {
    bytes.clear();
    (void)keyboard::read_waiting(bytes);
    typed += pacing::take_input(state, bytes, monotonic_seconds()).keys;
    return !typed.empty();
}

bool keys_taken() { return !typed.empty(); }

int next_taken() {
    const auto c = static_cast<unsigned char>(typed[0]);
    typed.erase(0, 1);
    return c;
}

void settle() {
    if (!pacing::unsettled(state)) { return; }
    const double start = monotonic_seconds();
    const double bound = pacing::settle_bound(state, start);
    while (pacing::unsettled(state)) {
        const double left = bound - (monotonic_seconds() - start);
        if (left <= 0 || keyboard::fd() < 0 || keyboard::gone()) { break; }
        if (state.answered || listening()) {
            const int wait_ms = static_cast<int>(std::min(left * 1000 + 1, 20.0));
            if (keyboard::wait_for_input(wait_ms)) {
                (void)take();
            } else if (keyboard::gone()) {
                break;
            } else if (!state.answer_bytes.empty()) {
                (void)take();  // an answer's start that stays alone turns into a key
            }
        } else {
            const timespec step{0, 5'000'000};
            (void)nanosleep(&step, nullptr);  // a key waits alone: watch for an answer behind it
        }
    }
    pacing::settled(state);
}

}  // namespace nt_console::posix::answers
