// The random generator and scaled_draw.
#include "gen.hpp"
#include "wide.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <gtest/gtest.h>
#include <random>
#include <vector>

using namespace saver;

TEST(gen, follows_blum_blum_shub_from_its_seed) {
    // 739 970 days after 0001-01-01, and 12 345 678 ms into the day.
    const std::uint64_t seed = seed_of(2026, 12, 22, 12'345'678);
    EXPECT_EQ(seed, 63'933'506'745'678U);
    generator g;
    reset(g, seed);
    // Computed independently with exact integers: the first state is the square of the x that is a modulo p and b
    // modulo q, a = 2 + seed / 23708338 and b = 2 + seed mod 23708338; then state squared modulo
    // 94833359 * 47416679, over the modulus, rounded once to single.
    EXPECT_EQ(state_of(g), 2443269887832180U);
    const std::array<float, 5> expected{0x1.be115ep-1F, 0x1.bace4ap-1F, 0x1.936438p-2F, 0x1.0bd50ep-1F, 0x1.78d26ap-1F};
    for (const float value : expected) {
        EXPECT_EQ(random(g), value);
    }
    EXPECT_EQ(state_of(g), 3309470301956111U);  // every bit, where the single-precision values round some away
}

TEST(gen, stays_in_its_range_and_differs_between_milliseconds) {
    generator a;
    generator b;
    const std::uint64_t now = clock_seed();
    reset(a, now);
    reset(b, now + 1);  // the next millisecond
    bool differs = false;
    for (int i = 0; i < 100000; ++i) {
        const float u = random(a);
        ASSERT_GT(u, 0.0F);
        ASSERT_LE(u, 1.0F);
        differs = differs || u != random(b);
    }
    EXPECT_TRUE(differs);
    for (const std::uint64_t seed : std::array<std::uint64_t, 5>{0, 1, bbs_p, bbs_q * 5, bbs_modulus}) {
        generator g;
        reset(g, seed);  // starts that would stick at a fixed point are moved off it
        const float first = random(g);
        EXPECT_NE(first, random(g)) << seed;
    }
}

namespace {
// state / M rounded to the nearest single, ties to even, by binary long division: exact, and independent of the
// floating-point unit.
float exact_single(std::uint64_t state) {
    std::uint64_t r = state;
    int exponent = 0;
    std::uint64_t significand = 0;
    int bits = 0;
    while (bits < 25) {  // 24 bits of the significand, then the rounding bit
        r *= 2;
        const bool one = r >= bbs_modulus;
        if (one) { r -= bbs_modulus; }
        --exponent;
        if (bits > 0 || one) {
            significand = significand * 2 + (one ? 1U : 0U);
            ++bits;
        }
    }
    const bool half = (significand & 1U) != 0;
    significand >>= 1U;
    ++exponent;
    if (half && (r != 0 || (significand & 1U) != 0)) { ++significand; }
    return std::ldexp(static_cast<float>(significand), exponent);
}

// A radix sort of keys below 2^55, five passes of 11 bits: few enough buckets to stay in the caches.
void sort_states(std::vector<std::uint64_t>& keys) {
    std::vector<std::uint64_t> other(keys.size());
    std::vector<std::size_t> counts(std::size_t{1} << 11U);
    for (unsigned shift = 0; shift < 55; shift += 11) {
        std::fill(counts.begin(), counts.end(), 0);
        for (const std::uint64_t k : keys) {
            ++counts[(k >> shift) & 0x7FFU];
        }
        std::size_t total = 0;
        for (std::size_t& c : counts) {
            total += c;
            c = total - c;
        }
        for (const std::uint64_t k : keys) {
            other[counts[(k >> shift) & 0x7FFU]++] = k;
        }
        keys.swap(other);
    }
}
}  // namespace

// Runs started in different milliseconds draw different sequences. Every millisecond of two neighbouring days has a
// first state of its own: 2026-12-22 holds a pair 13 h 10 min 16.679 s apart that once squared alike. Over two
// centuries the clock's seeds follow each other with no gap or overlap, all below the span where seeds stay apart.
TEST(reset, gives_every_millisecond_a_first_state_of_its_own) {
    constexpr std::uint32_t milliseconds_per_day = 86'400'000;
    const auto first_state = [](unsigned day, std::uint32_t ms) {
        generator g;
        reset(g, seed_of(2026, 12, day, ms));
        return state_of(g);
    };
    EXPECT_NE(first_state(22, ((1 * 60 + 29) * 60 + 26) * 1000 + 992),
              first_state(22, ((14 * 60 + 39) * 60 + 43) * 1000 + 671));
    std::vector<std::uint64_t> states;
    states.reserve(std::size_t{2} * milliseconds_per_day);
    bool off_fixed_points = true;
    for (const unsigned day : {22U, 23U}) {
        for (std::uint32_t ms = 0; ms < milliseconds_per_day; ++ms) {
            const std::uint64_t state = first_state(day, ms);
            // Neither half of the state at 0 or 1, where squaring modulo that prime would stay for good.
            off_fixed_points = off_fixed_points && state % bbs_p > 1 && state % bbs_q > 1;
            states.push_back(state);
        }
    }
    EXPECT_TRUE(off_fixed_points);
    sort_states(states);
    const auto same = std::adjacent_find(states.begin(), states.end());
    EXPECT_EQ(same, states.end()) << "two milliseconds start from state " << *same;

    using namespace std::chrono;
    std::uint64_t next = seed_of(2000, 1, 1, 0);
    for (sys_days d{year{2000} / 1 / 1}; d < sys_days{year{2200} / 1 / 1}; d += days{1}) {
        const year_month_day date{d};
        const auto y = static_cast<int>(date.year());
        const auto m = static_cast<unsigned>(date.month());
        const auto dd = static_cast<unsigned>(date.day());
        ASSERT_EQ(seed_of(y, m, dd, 0), next) << y << '-' << m << '-' << dd;
        next = seed_of(y, m, dd, milliseconds_per_day - 1) + 1;
    }
    EXPECT_LT(next, seed_span);
}

// One rounding, to the nearest single: states on either side of the midpoints between neighbouring singles, where
// rounding to double first lands on the midpoint, and a long stretch of the sequence.
TEST(random, rounds_the_quotient_once_to_the_nearest_single) {
    EXPECT_EQ(single_of(2248876311371902), 0x1.000f96p-1F);
    generator g;
    set_state(g, 675866431347805);  // its square is 2248876311371902
    EXPECT_EQ(random(g), 0x1.000f96p-1F);
    for (const float f : {0x1.000f96p-1F, 0.75F, 0x1.fffffep-1F, 0x1.5p-10F, 0x1.234566p-30F, 0x1.8p-50F}) {
        // The midpoint above f is (2n + 1) / 2^(k + 1), f = n / 2^k with n of 24 bits; the states around M times it.
        int exponent = 0;
        const float fraction = std::frexp(f, &exponent);
        const auto n = static_cast<std::uint64_t>(std::ldexp(fraction, 24));
        const int k = 24 - exponent;
        const wide::product midpoint = wide::multiply(2 * n + 1, bbs_modulus);  // below 2^87: k + 1 is 25 to 74
        const auto shift = static_cast<unsigned>(k + 1);
        const std::uint64_t below =
            shift >= 64 ? midpoint.high >> (shift - 64U) : (midpoint.high << (64U - shift)) | (midpoint.low >> shift);
        for (std::uint64_t state = below - 3; state <= below + 3; ++state) {
            EXPECT_EQ(single_of(state), exact_single(state)) << state << " near the midpoint above " << f;
        }
    }
    reset(g, 4242);
    for (int i = 0; i < 1'000'000; ++i) {
        const float value = random(g);
        ASSERT_EQ(value, exact_single(state_of(g))) << state_of(g);
    }
}

TEST(scaled_draw, rounds_ties_away_from_zero_and_takes_one_value_each) {
    struct sample {
        float u;
        float factor;
        int result;
    };
    const std::array<sample, 7> samples{{{1.0F, 80.0F, 80},
                                         {0.5F, 25.0F, 13},  // 12.5
                                         {0.5F, 15.0F, 8},   // 7.5
                                         {0x1p-30F, 255.0F, 0},
                                         {0.49F, 1.0F, 0},
                                         {1.0F, 13.0F, 13},
                                         {0.25F, 2.0F, 1}}};
    for (const sample& c : samples) {
        const std::array<float, 1> script{c.u};
        generator g;
        g.script = script;
        EXPECT_EQ(scaled_draw(g, c.factor), c.result) << c.u << " * " << c.factor;
        EXPECT_EQ(g.next, 1U);
    }
}

TEST(scaled_draw, gives_the_end_values_half_as_often) {
    generator g;
    reset(g, 987654321);
    std::array<int, 5> counts{};
    constexpr int draws = 400000;
    for (int i = 0; i < draws; ++i) {
        ++counts[static_cast<std::size_t>(scaled_draw(g, 4.0F))];
    }
    const double inner = draws / 4.0;
    EXPECT_NEAR(counts[0], inner / 2, inner * 0.03);
    EXPECT_NEAR(counts[1], inner, inner * 0.03);
    EXPECT_NEAR(counts[3], inner, inner * 0.03);
    EXPECT_NEAR(counts[4], inner / 2, inner * 0.03);
}

// The reduction against x * x modulo M by doubling and adding, which needs no product wider than 64 bits: where
// x * x / M crosses an integer, at the ends of the range, and on a long stretch of the sequence.
TEST(gen, squares_exactly_modulo_the_modulus) {
    const auto exact = [](std::uint64_t x) {
        std::uint64_t square = 0;  // below M < 2^62, so doubling it and adding x stay below 2^64
        for (unsigned bit = 64; bit-- > 0;) {
            square *= 2;
            if (square >= bbs_modulus) { square -= bbs_modulus; }
            if (((x >> bit) & 1U) != 0) { square += x; }
            if (square >= bbs_modulus) { square -= bbs_modulus; }
        }
        return square;
    };
    std::vector<std::uint64_t> states{2, 3, bbs_modulus - 1, bbs_modulus - 2, bbs_p - 1, bbs_q + 1};
    for (std::uint64_t k = 1; k < 2000; ++k) {
        // x just below and above the square root of k * M, where x * x / M crosses an integer.
        const auto root = static_cast<std::uint64_t>(std::sqrt(static_cast<double>(k) * bbs_modulus));
        for (std::uint64_t x = root - 2; x <= root + 2; ++x) {
            states.push_back(x);
        }
    }
    generator g;
    for (const std::uint64_t x : states) {
        set_state(g, x);
        (void)random(g);
        ASSERT_EQ(state_of(g), exact(x)) << x;
    }
    reset(g, 123456789);
    for (int i = 0; i < 1'000'000; ++i) {
        const std::uint64_t before = state_of(g);
        (void)random(g);
        ASSERT_EQ(state_of(g), exact(before)) << before;
    }
}

// The full product, whichever way the build takes to it: the ends of each half, and random pairs checked modulo five
// primes whose product exceeds 2^128, where nothing here needs more than 64 bits.
TEST(wide_multiply, gives_both_halves_of_the_product) {
    constexpr std::uint64_t ones = ~std::uint64_t{0};
    struct sample {
        std::uint64_t a;
        std::uint64_t b;
        wide::product p;
    };
    for (const sample& c :
         {sample{0, ones, {0, 0}}, sample{1, ones, {0, ones}}, sample{ones, ones, {ones - 1, 1}},
          sample{std::uint64_t{1} << 32U, std::uint64_t{1} << 32U, {1, 0}},
          sample{0xFFFF'FFFFU, 0xFFFF'FFFFU, {0, 0xFFFF'FFFE'0000'0001U}},
          sample{ones, 0xFFFF'FFFFU, {0xFFFF'FFFEU, 0xFFFF'FFFF'0000'0001U}}, sample{0x8000'0000'0000'0000U, 2, {1, 0}},
          sample{0x1234'5678'9ABC'DEF0U, 0x0FED'CBA9'8765'4321U, {0x0121'FA00'AD77'D742U, 0x2236'D88F'E561'8CF0U}}}) {
        const wide::product p = wide::multiply(c.a, c.b);
        EXPECT_EQ(p.high, c.p.high) << std::hex << c.a << " * " << c.b;
        EXPECT_EQ(p.low, c.p.low) << std::hex << c.a << " * " << c.b;
    }
    std::mt19937_64 pick{20261222};
    for (int i = 0; i < 200'000; ++i) {
        const auto narrower = static_cast<unsigned>(pick() % 64U);  // short factors too
        const std::uint64_t a = pick() >> narrower;
        const std::uint64_t b = pick();
        const wide::product p = wide::multiply(a, b);
        ASSERT_EQ(p.low, a * b) << a << " * " << b;
        for (const std::uint64_t prime : {4294967291U, 4294967279U, 4294967231U, 4294967197U, 4294967189U}) {
            const std::uint64_t two_to_64 = (ones % prime + 1) % prime;
            const std::uint64_t whole = ((p.high % prime) * two_to_64 % prime + p.low % prime) % prime;
            ASSERT_EQ(whole, (a % prime) * (b % prime) % prime) << a << " * " << b << " modulo " << prime;
        }
    }
}
