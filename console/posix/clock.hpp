// The monotonic clock, in seconds, as the pacing decisions take it: they never read it themselves.
#pragma once

#include <ctime>

namespace nt_console::posix {

inline double monotonic_seconds() {
    timespec now{};
    (void)clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

}  // namespace nt_console::posix
