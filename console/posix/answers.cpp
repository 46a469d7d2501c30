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

void take_waiting() {
    bytes.clear();
    (void)keyboard::read_waiting(bytes);
    typed += pacing::take_input(state, bytes, monotonic_seconds()).keys;
}
}  // namespace

pacing::state& link() { return state; }

void reset(std::int16_t columns, std::int16_t rows) {
    pacing::reset(state, columns, rows);
    typed.clear();
}

bool key_among_input() {
    switch (pacing::on_input(state, keyboard::bytes_waiting(), monotonic_seconds())) {
    case pacing::input_action::none:
    case pacing::input_action::wait:
        return false;
    case pacing::input_action::key:
        return true;
    case pacing::input_action::read:
        take_waiting();
        return !typed.empty();
    }
    return true;
}

bool keys_taken() { return !typed.empty(); }

int next_taken() {
    const auto c = static_cast<unsigned char>(typed[0]);
    typed.erase(0, 1);
    return c;
}

void settle() {
    if (!pacing::unsettled(state)) { return; }
    const double deadline = pacing::settle_deadline(state, monotonic_seconds());
    while (pacing::unsettled(state)) {
        const double left = deadline - monotonic_seconds();
        if (left <= 0 || keyboard::fd() < 0 || keyboard::gone()) { break; }
        const std::size_t waiting = keyboard::bytes_waiting();
        const int wait_ms = static_cast<int>(std::min(left * 1000 + 1, 20.0));
        if (pacing::on_input_ending(state, waiting, monotonic_seconds()) == pacing::input_action::read) {
            if (waiting == 0) { (void)keyboard::wait_for_input(wait_ms); }  // the rest of one held in part
            take_waiting();
        } else if (waiting == 0) {
            (void)keyboard::wait_for_input(wait_ms);
        } else {
            const timespec step{0, 5'000'000};
            (void)nanosleep(&step, nullptr);  // a key waits alone: watch for an answer behind it
        }
    }
    pacing::settled(state);
}

}  // namespace nt_console::posix::answers
