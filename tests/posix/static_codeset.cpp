// Prints the locale's character set as the saver reads it: linked statically against glibc, to show that such a
// build reads the locale's own set and not the C locale's.
#include "charset.hpp"

#include <cstdio>

int main() {
    std::puts(nt_console::charset::locale_codeset().c_str());
    return 0;
}
