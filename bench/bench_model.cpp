// Frames per second over the in-memory console, whose key poll never rests: what the loop can make. Draws per second
// of the generator.
#include "gen.hpp"
#include "memory_console.hpp"
#include "nt_console.hpp"
#include "orvexss.hpp"
#include "picture.hpp"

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
        benchmark::DoNotOptimize(saver::random(gen));
    }
    st.SetItemsProcessed(st.iterations());
}
BENCHMARK(generator_draws);

// The picture at the refresh instants, when the loop rests (picture.hpp): the share of the cells drawn again between
// two refreshes, and each chi-square against the draw tables over its critical value at 1 % (below 1 fits).
void picture_at_the_refreshes(benchmark::State& st) {
    picture::run r;
    for (auto _ : st) {
        r = picture::play(60, 20261222);
    }
    st.counters["share_rewritten"] = r.rewritten / r.seen;
    const auto ratio = [](const picture::fit& f) { return f.strays > 0 ? 99.0 : f.statistic / f.critical; };
    st.counters["foreground_fit"] = ratio(r.foreground);
    st.counters["background_fit"] = ratio(r.background);
    st.counters["glyph_fit"] = ratio(r.glyph);
    st.counters["cells_fit"] = ratio(r.drawn);
}
BENCHMARK(picture_at_the_refreshes)->Iterations(1);
}  // namespace

BENCHMARK_MAIN();
