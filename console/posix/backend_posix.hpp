// What the POSIX terminal back-end offers beyond the console operations.
#pragma once

namespace nt_console::backend {

// Aims the back-end at other descriptors than the controlling terminal and standard output: `keyboard` for the
// key poll and read, `output` for standard output (both a pty's slave, say). Call before the module start-up.
void attach(int keyboard, int output);

// For the benchmarks that measure what the frame loop can make: with `awake` the key poll never rests between
// refreshes, and the loop draws as fast as it can. Outlasts the module's start-up.
void stay_awake(bool awake);

// For the benchmarks that compare refresh rates: a link that is not paced is refreshed every `seconds` in place of
// 20 times a second. Call before the module start-up.
void refresh_every(double seconds);

}  // namespace nt_console::backend
