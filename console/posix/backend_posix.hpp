// What the POSIX terminal back-end offers beyond the console operations.
#pragma once

namespace nt_console::backend {

// How often the terminal is refreshed from the screen buffer, in seconds: 20 times a second. Random noise needs no
// more to look like noise, and each refresh costs the frames that renew the screen before it, and the terminal its
// drawing.
inline constexpr double refresh_seconds = 0.05;

// Aims the back-end at other descriptors than the controlling terminal and standard output: `keyboard` for the
// key poll and read, `output` for standard output (both a pty's slave, say). Call before the module start-up.
void attach(int keyboard, int output);

// For the benchmarks that measure what the frame loop can make: with `awake` the key poll never rests between
// refreshes, and the loop draws as fast as it can. Outlasts the module's start-up.
void stay_awake(bool awake);

// For the benchmarks that compare refresh rates: the terminal is refreshed every `seconds` in place of
// refresh_seconds. Call before the module start-up.
void refresh_every(double seconds);

}  // namespace nt_console::backend
