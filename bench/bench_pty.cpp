// Frames per second over the POSIX terminal back-end, drawing into a pty whose master a thread drains, and the
// bytes that reach the terminal per second.
#include "backend.hpp"
#include "backend_posix.hpp"
#include "nt_console.hpp"
#include "orvexss.hpp"

#include <atomic>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>

namespace {
void frames_on_a_pty(benchmark::State& st) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        st.SkipWithError("no pty");
        return;
    }
    const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    winsize size{25, 80, 0, 0};
    (void)ioctl(slave, TIOCSWINSZ, &size);
    std::atomic<long long> received{0};
    std::atomic<bool> stop{false};
    std::thread drain([&] {
        char buffer[65536];
        while (!stop.load()) {
            const ssize_t n = read(master, buffer, sizeof buffer);
            if (n <= 0) { break; }
            received += n;
        }
    });
    nt_console::backend::attach(slave, slave);
    nt_console::start();
    nt_console::clear_screen(nt_console::color_type::BLACK);
    nt_console::set_cursor(false);
    saver::run_state state{};
    saver::reset(state.gen, 20261222);
    const long long before = received.load();
    for (auto _ : st) {
        saver::asdf(state);
        benchmark::DoNotOptimize(nt_console::key_available());
    }
    const long long sent = received.load() - before;
    nt_console::backend::finish();
    st.SetItemsProcessed(st.iterations());
    st.counters["bytes_per_second"] = benchmark::Counter(static_cast<double>(sent), benchmark::Counter::kIsRate);
    stop = true;
    close(slave);
    close(master);
    drain.join();
}
BENCHMARK(frames_on_a_pty)->MinTime(2.0)->UseRealTime();
}  // namespace

BENCHMARK_MAIN();
