// What the POSIX terminal back-end offers beyond the console operations.
#pragma once

namespace nt_console::backend {

// How often the terminal is refreshed from the screen buffer, in seconds: 20 times a second. Each refresh costs the
// frames that renew the screen before it, and the terminal the drawing of a whole screen.
inline constexpr double refresh_seconds = 0.05;
// On a paced link, where each refresh sends what the link has room for and the frames are no more than it shows, 50
// times a second in smaller pieces: a key waits behind less of them.
inline constexpr double paced_refresh_seconds = 0.02;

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
