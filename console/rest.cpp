// When the frame loop rests: pure decisions over the rest record.
#include "rest.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace nt_console::rest {

namespace {
// A loop kept awake is never told its frames are enough: its polls stay as cheap as they are without a rest.
void limit_to(state& s, std::uint64_t frames) {
    s.limit = s.awake ? std::numeric_limits<std::uint64_t>::max() : frames;
}
}  // namespace

void reset(state& s, std::size_t cells) {
    const bool awake = s.awake;  // the benchmarks' choice outlasts a new run
    s = state{};
    s.awake = awake;
    resize(s, cells);
}

void resize(state& s, std::size_t cells) {
    s.enough = std::max<std::uint64_t>(static_cast<std::uint64_t>(cells) * frames_per_cell, 1);
    limit_to(s, s.enough);
}

void tried(state& s, double now) { s.last_try = now; }

void refreshed(state& s, std::size_t shown, std::size_t bytes, std::size_t budget, bool paced) {
    s.frames = 0;
    if (!paced || budget == no_budget) {
        limit_to(s, s.enough);
        return;
    }
    // The next refresh has about the room this one had: the cells this one showed when it ran out, as many more as
    // the room it left would carry when it did not; twice as many when it showed none to tell by.
    double room = 2.0 * static_cast<double>(s.limit);
    if (bytes >= budget) {
        room = static_cast<double>(shown);
    } else if (bytes > 0) {
        room = static_cast<double>(shown) * static_cast<double>(budget) / static_cast<double>(bytes);
    }
    const auto most = static_cast<double>(s.enough);
    limit_to(s, room >= most ? s.enough : std::max<std::uint64_t>(static_cast<std::uint64_t>(room), 1));
}

int wait_ms(const state& s, double now, double due, double interval, bool urgent, bool unread) {
    if (s.awake || s.frames < s.limit) { return 0; }
    // A refresh the link took nothing of is tried again later, not at every poll.
    const double next = urgent ? s.last_try + urgent_retry_s : std::max(due, s.last_try + interval);
    const double left = std::min(next - now, interval);
    if (!(left > 0)) { return 0; }
    const int ms = static_cast<int>(std::ceil(left * 1000));
    return unread && ms > unread_look_ms ? unread_look_ms : ms;
}

}  // namespace nt_console::rest
