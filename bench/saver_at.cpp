// The saver refreshing the terminal at another rate than its own, for the benchmark of what showing the run costs
// the terminal at each rate: saver_at HZ. Otherwise the program itself, which reads no arguments.
#include "backend_posix.hpp"
#include "main.hpp"

#include <cstdlib>

int main(int argc, char** argv, char** envp) {
    const double hz = argc > 1 ? std::strtod(argv[1], nullptr) : 0;
    if (hz > 0) { nt_console::backend::refresh_every(1 / hz); }
    return saver::run_main(argc, argv, envp);
}
