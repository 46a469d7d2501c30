// Frames per second over the in-memory console, and draws per second of the generator.
#include "gen.hpp"
#include "memory_console.hpp"
#include "nt_console.hpp"
#include "orvexss.hpp"

#include <benchmark/benchmark.h>

namespace {
// Console set-up and seeding stay outside the timed loop, so only the frames and their key checks
// are measured.
void frames_on_the_memory_console(benchmark::State& st) {
    nt_console::memory::reset(80, 25, 0x07);
    nt_console::memory::keep_journal(false);
    nt_console::start();
    saver::run_state state{};
    saver::reset(state.gen, 20261222);
    for (auto _ : st) {
        saver::asdf(state);
        // The key check is timed as part of each frame, as in the pty benchmark, so the two rates
        // compare.
        benchmark::DoNotOptimize(nt_console::key_available());
    }
    st.SetItemsProcessed(st.iterations());
}
BENCHMARK(frames_on_the_memory_console);

void generator_draws(benchmark::State& st) {
    saver::generator gen;
    saver::reset(gen, 20261222);
    for (auto _ : st) {
        // Without DoNotOptimize the compiler could drop draws whose results go unused.
        benchmark::DoNotOptimize(saver::random(gen));
    }
    st.SetItemsProcessed(st.iterations());
}
BENCHMARK(generator_draws);
}  // namespace

BENCHMARK_MAIN();
