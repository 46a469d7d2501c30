// The random generator and scaled_draw.
#include "gen.hpp"

#include <array>
#include <cmath>
#include <gtest/gtest.h>
#include <vector>

using namespace saver;

TEST(gen, follows_blum_blum_shub_from_its_seed) {
    generator g;
    reset(g, 20261222ULL * 86'400'000ULL + 12'345'678ULL);
    // Computed independently with exact integers: state squared modulo 94833359 * 47416679, over the modulus.
    const std::array<float, 5> expected{0x1.8b72b4p-3F, 0x1.8f0694p-1F, 0x1.f3d218p-1F, 0x1.bf19dep-2F, 0x1.441efap-1F};
    for (const float value : expected) {
        EXPECT_EQ(random(g), value);
    }
    EXPECT_EQ(state_of(g), 2846619954449489U);  // every bit, where the single-precision values round some away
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

// The reduction against exact 128-bit arithmetic: where x * x / M crosses an integer, at the ends of the range, and
// on a long stretch of the sequence.
TEST(gen, squares_exactly_modulo_the_modulus) {
    __extension__ using wide = unsigned __int128;
    const auto exact = [](std::uint64_t x) { return static_cast<std::uint64_t>((wide{x} * x) % bbs_modulus); };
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
