// Blum Blum Shub over the product of two primes congruent to 3 modulo 4, seeded from the local clock.
#include "gen.hpp"

#include "wide.hpp"

#include <chrono>
#include <ctime>

namespace saver {

namespace {
// Montgomery arithmetic modulo M with R = 2^64: the generator keeps its state as state * R mod M, so that a
// squaring is one full product and one reduction, with no division.
constexpr std::uint64_t inverse_mod_r() {
    std::uint64_t x = bbs_modulus;  // Newton's iteration: each step doubles the correct low bits
    for (int i = 0; i < 6; ++i) {
        x *= 2 - bbs_modulus * x;
    }
    return x;
}
constexpr std::uint64_t minus_inverse = 0 - inverse_mod_r();
static_assert(bbs_modulus * inverse_mod_r() == 1, "the modulus is odd, so it has an inverse modulo 2^64");
static_assert(bbs_modulus < (std::uint64_t{1} << 62U), "sums of two residues stay below 2^63");

// a * b modulo M by doubling and adding, for the constant below: compile time only.
constexpr std::uint64_t multiply_mod(std::uint64_t a, std::uint64_t b) {
    std::uint64_t result = 0;
    for (std::uint64_t bit = std::uint64_t{1} << 63U; bit != 0; bit >>= 1U) {
        result = (result * 2) % bbs_modulus;
        if ((b & bit) != 0) { result = (result + a) % bbs_modulus; }
    }
    return result;
}
constexpr std::uint64_t r_mod = ((std::uint64_t{1} << 63U) % bbs_modulus * 2) % bbs_modulus;  // 2^64 mod M
constexpr std::uint64_t r_squared = multiply_mod(r_mod, r_mod);

// t / R mod M, for t below M * R. The low half of t + m * M is 0 by the choice of m: it carries exactly when the
// low half of t is not 0.
std::uint64_t reduce(wide::product t) {
    const std::uint64_t m = t.low * minus_inverse;
    const wide::product mm = wide::multiply(m, bbs_modulus);
    const std::uint64_t r = t.high + mm.high + (t.low != 0 ? 1U : 0U);
    return r >= bbs_modulus ? r - bbs_modulus : r;
}

std::uint64_t to_montgomery(std::uint64_t x) { return reduce(wide::multiply(x, r_squared)); }

std::uint64_t from_montgomery(std::uint64_t residue) { return reduce(wide::product{0, residue}); }

std::uint64_t square_mod(std::uint64_t x) {
    const std::uint64_t residue = to_montgomery(x);
    return from_montgomery(reduce(wide::multiply(residue, residue)));
}
}  // namespace

void reset(generator& gen, std::uint64_t seed) {
    // A start that shares a factor with the modulus, or 0 or 1, would fall into a fixed point.
    std::uint64_t x = seed % bbs_modulus;
    while (x < 2 || x % bbs_p == 0 || x % bbs_q == 0) {
        x = (x + 3) % bbs_modulus;
    }
    gen.residue = to_montgomery(square_mod(x));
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
    gen.residue = reduce(wide::multiply(gen.residue, gen.residue));
    const std::uint64_t state = from_montgomery(gen.residue);
    return static_cast<float>(static_cast<double>(state) / static_cast<double>(bbs_modulus));
}

std::uint64_t state_of(const generator& gen) { return from_montgomery(gen.residue); }

void set_state(generator& gen, std::uint64_t state) { gen.residue = to_montgomery(state % bbs_modulus); }

int scaled_draw(generator& gen, float factor) {
    // The product of two singles is exact in double; adding 0.5 and truncating rounds ties away from zero.
    const double product = static_cast<double>(random(gen)) * static_cast<double>(factor);
    return static_cast<int>(product + 0.5);
}

}  // namespace saver
