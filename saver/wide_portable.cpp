// The full product in standard C++, for compilers with no 128-bit integer (those for 32-bit targets): four
// 32 x 32 -> 64 products, added column by column.
#include "wide.hpp"

namespace saver::wide {

product multiply(std::uint64_t a, std::uint64_t b) {
    constexpr std::uint64_t low_half = 0xFFFF'FFFFU;
    const std::uint64_t a_low = a & low_half;
    const std::uint64_t a_high = a >> 32U;
    const std::uint64_t b_low = b & low_half;
    const std::uint64_t b_high = b >> 32U;
    const std::uint64_t low_low = a_low * b_low;
    const std::uint64_t high_low = a_high * b_low;
    const std::uint64_t low_high = a_low * b_high;
    // The middle column: at most 3 (2^32 - 1) + (2^32 - 1)^2 = 2^64 - 1, so it cannot carry out.
    const std::uint64_t middle = (low_low >> 32U) + (high_low & low_half) + low_high;
    return {a_high * b_high + (high_low >> 32U) + (middle >> 32U), (middle << 32U) | (low_low & low_half)};
}

}  // namespace saver::wide
