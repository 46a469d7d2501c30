// The full product through MSVC's intrinsic, for x64.
#include "wide.hpp"

#include <intrin.h>

namespace saver::wide {

product multiply(std::uint64_t a, std::uint64_t b) {
    unsigned __int64 high = 0;
    const unsigned __int64 low = _umul128(a, b, &high);
    return {high, low};
}

}  // namespace saver::wide
