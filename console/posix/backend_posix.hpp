// What the POSIX terminal back-end offers beyond the console operations.
#pragma once

namespace nt_console::backend {

// Aims the back-end at other descriptors than the controlling terminal and standard output: `keyboard` for the
// key poll and read, `output` for standard output (both a pty's slave, say). Call before the module start-up.
void attach(int keyboard, int output);

}  // namespace nt_console::backend
