// The full 128-bit product of two 64-bit numbers: the one piece of arithmetic that standard C++ leaves to each
// compiler. Each compiler family has its own definition, chosen by the build; link-time optimisation inlines it.
#pragma once

#include <cstdint>

namespace saver::wide {

struct product {
    std::uint64_t high;
    std::uint64_t low;
};

product multiply(std::uint64_t a, std::uint64_t b);

}  // namespace saver::wide
