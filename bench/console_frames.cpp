// console_frames.exe: the saver's frame loop on the Windows console it runs in, as orvexss.exe draws it, for
// bench/wine. First with the key poll kept awake, which shows how many frames a second the loop can make on this
// console; then as the program runs, resting between the console's redraws: frames and redraws a second, the share
// of the cells written again between two redraws, and the process's CPU. Ends by itself, or at a key.
//
//   console_frames.exe RESULTS SECONDS
#include "backend.hpp"
#include "backend_win32.hpp"
#include "nt_console.hpp"
#include "orvexss.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <windows.h>

namespace {
using clock_type = std::chrono::steady_clock;

double cpu_seconds() {
    FILETIME created{};
    FILETIME ended{};
    FILETIME kernel{};
    FILETIME user{};
    (void)GetProcessTimes(GetCurrentProcess(), &created, &ended, &kernel, &user);
    const auto ticks = [](FILETIME t) {
        return (static_cast<std::uint64_t>(t.dwHighDateTime) << 32U) | t.dwLowDateTime;
    };
    return static_cast<double>(ticks(kernel) + ticks(user)) / 1e7;  // 100 ns ticks
}

struct span {
    double seconds;
    double cpu;
    nt_console::backend::run_counts counts;
};

// The loop for `seconds`, or until a key; what the back-end counted meanwhile.
span run(saver::run_state& state, double seconds) {
    const auto before = nt_console::backend::counts();
    const double cpu = cpu_seconds();
    const auto start = clock_type::now();
    const auto end = start + std::chrono::duration_cast<clock_type::duration>(std::chrono::duration<double>(seconds));
    unsigned n = 0;
    do {
        saver::asdf(state);
        if (nt_console::key_available()) { break; }
    } while ((++n & 4095U) != 0 || clock_type::now() < end);
    auto after = nt_console::backend::counts();
    after.polls -= before.polls;
    after.redraws -= before.redraws;
    after.rewritten -= before.rewritten;
    after.rests -= before.rests;
    return span{std::chrono::duration<double>(clock_type::now() - start).count(), cpu_seconds() - cpu, after};
}
}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        (void)std::fputs("usage: console_frames RESULTS SECONDS\n", stderr);
        return 2;
    }
    const double seconds = std::strtod(argv[2], nullptr);
    nt_console::start();
    saver::run_state state{};
    saver::reset(state.gen, 20261222);
    nt_console::clear_screen(nt_console::color_type::BLACK);
    nt_console::set_cursor(false);
    nt_console::backend::stay_awake(true);
    const span awake = run(state, seconds);
    nt_console::backend::stay_awake(false);
    const span resting = run(state, seconds);
    nt_console::clear_screen(nt_console::color_type::BLACK);
    nt_console::backend::finish();
    nt_console::backend::give_back();

    std::FILE* file = std::fopen(argv[1], "wb");
    if (file == nullptr) { return 3; }
    constexpr double reached = 80 * 25 - 1;  // the frames never write the bottom-right cell
    const auto redraws = static_cast<double>(resting.counts.redraws);
    (void)std::fprintf(file,
                       "awake_frames_per_second=%.0f\nframes_per_second=%.0f\nredraws_per_second=%.1f\n"
                       "rests_per_second=%.1f\nshare_rewritten=%.5f\ncpu_per_second=%.4f\n",
                       static_cast<double>(awake.counts.polls) / awake.seconds,
                       static_cast<double>(resting.counts.polls) / resting.seconds, redraws / resting.seconds,
                       static_cast<double>(resting.counts.rests) / resting.seconds,
                       redraws > 0 ? static_cast<double>(resting.counts.rewritten) / (redraws * reached) : 0.0,
                       resting.cpu / resting.seconds);
    return std::fclose(file) == 0 ? 0 : 3;
}
