// What the Windows console back-end offers beyond the console operations.
#pragma once

#include <cstdint>

namespace nt_console::backend {

// For the benchmarks that measure what the frame loop can make: with `awake` the key poll never rests between
// redraws, and the loop draws as fast as it can. Outlasts the module's start-up.
void stay_awake(bool awake);

// What the run has done so far, for the benchmarks: key polls, redraws the console got from memory, the cells
// those redraws held that the frames had written since the redraw before, and the rests between redraws.
struct run_counts {
    std::uint64_t polls{0};
    std::uint64_t redraws{0};
    std::uint64_t rewritten{0};
    std::uint64_t rests{0};
};
run_counts counts();

}  // namespace nt_console::backend
