// Descriptors of our own, kept clear of standard input, output and error.
#pragma once

#include <fcntl.h>
#include <unistd.h>

namespace nt_console::posix {

// A descriptor of our own never sits at 0, 1 or 2: when the program starts with one of those closed, the next open
// would land there and pass for standard input, output or error. Moves `fd` above them and closes the old one.
inline int above_standard(int fd) {
    if (fd < 0 || fd > STDERR_FILENO) { return fd; }
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    (void)close(fd);
    return moved;
}

}  // namespace nt_console::posix
