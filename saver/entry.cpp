// The process entry.
#include "main.hpp"

int main(int argc, char** argv, char** envp) { return saver::run_main(argc, argv, envp); }
