// The full product through the 128-bit integer of GCC and Clang.
#include "wide.hpp"

namespace saver::wide {

product multiply(std::uint64_t a, std::uint64_t b) {
    __extension__ using u128 = unsigned __int128;
    const u128 p = static_cast<u128>(a) * b;
    return {static_cast<std::uint64_t>(p >> 64U), static_cast<std::uint64_t>(p)};
}

}  // namespace saver::wide
