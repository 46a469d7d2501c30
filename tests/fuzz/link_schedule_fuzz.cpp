// The simulated link's random schedules under libFuzzer: each input picks a schedule (its bytes hashed to the
// seed the unit suite's random test takes), and the simulation plays it against every promise. A broken promise
// prints the schedule as a row for the pacing test's fixed table, then aborts, so that libFuzzer keeps the input.
#include "link_promises.hpp"
#include "link_sim.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::uint64_t seed = 14695981039346656037ULL;  // FNV-1a: every byte moves the seed
    for (std::size_t i = 0; i < size; ++i) {
        seed = (seed ^ data[i]) * 1099511628211ULL;
    }
    const link_sim::link_case c = link_sim::random_case(seed);
    const link_sim::run_result r = link_sim::play(c, link_promises::run_limit(c), link_promises::shell_time(c));
    const std::string broken = link_promises::broken(c, r);
    if (!broken.empty()) {
        std::fprintf(stderr, "%s%s\n", broken.c_str(), link_sim::as_row(c).c_str());
        std::abort();
    }
    return 0;
}
