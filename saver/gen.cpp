// Blum Blum Shub over the product of two primes congruent to 3 modulo 4, seeded from the local clock.
#include "gen.hpp"

#include <chrono>
#include <ctime>

namespace saver {

namespace {
// x * x modulo the modulus in plain 64-bit arithmetic, which every compiler has: x times one 12-bit digit of x, and
// a remainder moved up by 12 bits, both stay below 2^64 because the modulus is below 2^52.
constexpr unsigned digit_bits = 12;
constexpr std::uint64_t digit_mask = (std::uint64_t{1} << digit_bits) - 1;
static_assert(bbs_modulus < (std::uint64_t{1} << 52));

std::uint64_t square_mod(std::uint64_t x) {
    std::uint64_t remainder = 0;
    for (int shift = 48; shift >= 0; shift -= static_cast<int>(digit_bits)) {  // the digits from the top, x < 2^60
        remainder = (remainder << digit_bits) % bbs_modulus;
        remainder = (remainder + (x * ((x >> shift) & digit_mask)) % bbs_modulus) % bbs_modulus;
    }
    return remainder;
}
}  // namespace

void reset(generator& gen, std::uint64_t seed) {
    // A start that shares a factor with the modulus, or 0 or 1, would fall into a fixed point.
    std::uint64_t x = seed % bbs_modulus;
    while (x < 2 || x % bbs_p == 0 || x % bbs_q == 0) {
        x = (x + 3) % bbs_modulus;
    }
    gen.state = square_mod(x);
    gen.script = {};
    gen.next = 0;
}

std::uint64_t clock_seed() {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t seconds = system_clock::to_time_t(now);
    const std::tm local = *std::localtime(&seconds);  // one thread: the shared result is safe here
    const auto milliseconds =
        static_cast<std::uint64_t>(duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
    const auto date =
        static_cast<std::uint64_t>((local.tm_year + 1900) * 10000 + (local.tm_mon + 1) * 100 + local.tm_mday);
    const auto time_of_day =
        static_cast<std::uint64_t>((local.tm_hour * 60 + local.tm_min) * 60 + local.tm_sec) * 1000 + milliseconds;
    constexpr std::uint64_t milliseconds_per_day = 86'400'000;
    return date * milliseconds_per_day + time_of_day;
}

float random(generator& gen) {
    if (!gen.script.empty()) {
        const float value = gen.script[gen.next % gen.script.size()];
        ++gen.next;
        return value;
    }
    gen.state = square_mod(gen.state);
    return static_cast<float>(static_cast<double>(gen.state) / static_cast<double>(bbs_modulus));
}

int scaled_draw(generator& gen, float factor) {
    // The product of two singles is exact in double; adding 0.5 and truncating rounds ties away from zero.
    const double product = static_cast<double>(random(gen)) * static_cast<double>(factor);
    return static_cast<int>(product + 0.5);
}

}  // namespace saver
