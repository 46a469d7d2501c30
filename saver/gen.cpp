// Blum Blum Shub over the product of two primes congruent to 3 modulo 4, seeded from the local clock.
#include "gen.hpp"

#include "wide.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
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

constexpr std::uint64_t below_single = (std::uint64_t{1} << 29U) - 1;  // the bits of a double that a single has not
constexpr std::uint64_t midpoint_bits = std::uint64_t{1} << 28U;       // those bits at a midpoint between singles
constexpr double reciprocal = 1.0 / static_cast<double>(bbs_modulus);

// The single nearest state / M when the double near it lies within a few units of a midpoint between two singles
// (`bits`, the double's): the exact quotient decides the side, state * 2^-e against n * M, where the midpoint is
// n * 2^e. No state / M is a midpoint itself, M being odd. Both sides are near n * M, below 2^106.
float near_midpoint(std::uint64_t state, std::uint64_t bits) {
    bits = (bits & ~below_single) | midpoint_bits;
    double midpoint = 0.0;
    std::memcpy(&midpoint, &bits, sizeof midpoint);
    int exponent = 0;
    const double fraction = std::frexp(midpoint, &exponent);  // midpoint = fraction * 2^exponent, fraction in [0.5, 1)
    const auto n = static_cast<std::uint64_t>(std::ldexp(fraction, 53));
    const auto shift = static_cast<unsigned>(53 - exponent);  // 53 to 105: the quotient is at least 1 / M
    const wide::product scaled =
        shift >= 64 ? wide::product{state << (shift - 64U), 0} : wide::product{state >> (64U - shift), state << shift};
    const wide::product exact = wide::multiply(n, bbs_modulus);
    const bool above = scaled.high != exact.high ? scaled.high > exact.high : scaled.low > exact.low;
    const auto lower = static_cast<float>(std::ldexp(static_cast<double>(n >> 29U), exponent - 24));
    return above ? std::nextafter(lower, 2.0F) : lower;
}

// state / M rounded once, to the nearest single. The product with the reciprocal is within two units of the last
// place of the quotient, so it rounds to the same single unless a midpoint lies that close: about one state in
// 2^26 takes the exact way.
float to_single(std::uint64_t state) {
    const double quotient = static_cast<double>(state) * reciprocal;
    std::uint64_t bits = 0;
    std::memcpy(&bits, &quotient, sizeof bits);
    if (((bits & below_single) - (midpoint_bits - 4)) <= 8) [[unlikely]] { return near_midpoint(state, bits); }
    return static_cast<float>(quotient);
}

std::uint64_t to_montgomery(std::uint64_t x) { return reduce(wide::multiply(x, r_squared)); }

std::uint64_t from_montgomery(std::uint64_t residue) { return reduce(wide::product{0, residue}); }

std::uint64_t square_mod(std::uint64_t x) {
    const std::uint64_t residue = to_montgomery(x);
    return from_montgomery(reduce(wide::multiply(residue, residue)));
}
}  // namespace

void reset(generator& gen, std::uint64_t seed) {
    // Squaring is four to one on the units: x and x' square alike when x' = +-x modulo p and modulo q. So the seed
    // picks the residues a modulo p and b modulo q from the lower halves, 2 to (p - 1) / 2 and 2 to (q - 1) / 2,
    // where no two are each other's negatives: the square of the x that has them is a state of its own for every
    // seed. 0 and 1 stay out, the fixed points of squaring modulo a prime, so no half of the state ever sticks.
    constexpr std::uint64_t b_span = (bbs_q - 1) / 2 - 1;
    const std::uint64_t s = seed % seed_span;
    const std::uint64_t a = 2 + s / b_span;
    const std::uint64_t b = 2 + s % b_span;
    // The x with x = a (mod p) and x = b (mod q): p = 2q + 1 is 1 modulo q, so x = a + p * ((b - a) mod q).
    static_assert(bbs_p % bbs_q == 1);
    const std::uint64_t x = a + bbs_p * ((b + bbs_q - a % bbs_q) % bbs_q);
    gen.residue = to_montgomery(square_mod(x));
    gen.script = {};
    gen.next = 0;
}

std::uint64_t seed_of(int year, unsigned month, unsigned day, std::uint32_t millisecond_of_day) {
    using namespace std::chrono;
    constexpr days from_year_one_to_1970{719'162};
    const sys_days date{std::chrono::year{year} / static_cast<int>(month) / static_cast<int>(day)};
    const auto day_number = static_cast<std::uint64_t>((date.time_since_epoch() + from_year_one_to_1970).count());
    constexpr std::uint64_t milliseconds_per_day = 86'400'000;
    return day_number * milliseconds_per_day + millisecond_of_day;
}

std::uint64_t clock_seed() {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t seconds = system_clock::to_time_t(now);
    const std::tm local = *std::localtime(&seconds);  // one thread: the shared result is safe here
    const auto milliseconds =
        static_cast<std::uint32_t>(duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
    const auto time_of_day =
        static_cast<std::uint32_t>((local.tm_hour * 60 + local.tm_min) * 60 + std::min(local.tm_sec, 59)) * 1000 +
        milliseconds;  // a leap second stays inside its day
    return seed_of(local.tm_year + 1900, static_cast<unsigned>(local.tm_mon + 1), static_cast<unsigned>(local.tm_mday),
                   time_of_day);
}

float random(generator& gen) {
    if (!gen.script.empty()) {
        const float value = gen.script[gen.next % gen.script.size()];
        ++gen.next;
        return value;
    }
    gen.residue = reduce(wide::multiply(gen.residue, gen.residue));
    return to_single(from_montgomery(gen.residue));
}

float single_of(std::uint64_t state) { return to_single(state % bbs_modulus); }

std::uint64_t state_of(const generator& gen) { return from_montgomery(gen.residue); }

void set_state(generator& gen, std::uint64_t state) { gen.residue = to_montgomery(state % bbs_modulus); }

int scaled_draw(generator& gen, float factor) {
    // The product of two singles is exact in double; adding 0.5 and truncating rounds ties away from zero.
    const double product = static_cast<double>(random(gen)) * static_cast<double>(factor);
    return static_cast<int>(product + 0.5);  // NOLINT(bugprone-incorrect-roundings): the saver's rounding, kept
}

}  // namespace saver
