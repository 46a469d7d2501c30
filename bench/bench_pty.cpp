// Frames per second over the POSIX terminal back-end, drawing into a pty whose master a thread drains, and the
// bytes that reach the terminal per second; beside it, the same for the plain per-frame loop (bench/frame_loop). A
// capacity: the key poll never rests here, so the loop makes all the frames it can.
#include "backend.hpp"
#include "backend_posix.hpp"
#include "frame_loop.hpp"
#include "nt_console.hpp"
#include "orvexss.hpp"

#include <array>
#include <atomic>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>

namespace {
// A pty of 80 x 25 whose master a thread drains, counting the bytes, until the end of the scope.
struct drained_pty {
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    int slave = -1;
    std::atomic<long long> received{0};
    std::thread drain;

    drained_pty() {
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) { return; }
        slave = open(ptsname(master), O_RDWR | O_NOCTTY);
        winsize size{25, 80, 0, 0};
        (void)ioctl(slave, TIOCSWINSZ, &size);
        drain = std::thread([this] {
            std::array<char, 65536> buffer;
            for (;;) {
                const ssize_t n = read(master, buffer.data(), buffer.size());
                if (n <= 0) { break; }  // the slave has closed
                received += n;
            }
        });
    }
    ~drained_pty() {
        if (slave >= 0) { close(slave); }
        if (drain.joinable()) { drain.join(); }
        if (master >= 0) { close(master); }
    }
    drained_pty(const drained_pty&) = delete;
    drained_pty& operator=(const drained_pty&) = delete;
};

void frames_on_a_pty(benchmark::State& st) {
    drained_pty pty;
    if (pty.slave < 0) {
        st.SkipWithError("no pty");
        return;
    }
    nt_console::backend::attach(pty.slave, pty.slave);
    nt_console::backend::stay_awake(true);
    nt_console::start();
    nt_console::clear_screen(nt_console::color_type::BLACK);
    nt_console::set_cursor(false);
    saver::run_state state{};
    saver::reset(state.gen, 20261222);
    const long long before = pty.received.load();
    for (auto _ : st) {
        saver::asdf(state);
        benchmark::DoNotOptimize(nt_console::key_available());
    }
    const long long sent = pty.received.load() - before;
    nt_console::backend::finish();
    st.SetItemsProcessed(st.iterations());
    st.counters["bytes_per_second"] = benchmark::Counter(static_cast<double>(sent), benchmark::Counter::kIsRate);
}
BENCHMARK(frames_on_a_pty)->MinTime(2.0)->UseRealTime();

// The reference: frame_loop's own frame, a poll() and a write() each, into the same kind of pty.
void plain_loop_on_a_pty(benchmark::State& st) {
    drained_pty pty;
    if (pty.slave < 0) {
        st.SkipWithError("no pty");
        return;
    }
    std::mt19937 random(20261222);
    const long long before = pty.received.load();
    for (auto _ : st) {
        benchmark::DoNotOptimize(bench::plain_frame(random, pty.slave, pty.slave));
    }
    const long long sent = pty.received.load() - before;
    st.SetItemsProcessed(st.iterations());
    st.counters["bytes_per_second"] = benchmark::Counter(static_cast<double>(sent), benchmark::Counter::kIsRate);
}
BENCHMARK(plain_loop_on_a_pty)->MinTime(2.0)->UseRealTime();
}  // namespace

BENCHMARK_MAIN();
