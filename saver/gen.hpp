// The run's random generator and the one way the program turns it into integers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace saver {

// Blum Blum Shub: each draw squares the state modulo 94833359 x 47416679 and yields the new state divided by the
// modulus, rounded to single precision: above 0.0, at most 1.0.
struct generator {
    std::uint64_t residue{0};       // the state, times 2^64 modulo the modulus
    std::span<const float> script;  // when not empty, draws come from here in turn (tests)
    std::size_t next{0};
};

inline constexpr std::uint64_t bbs_p = 94833359;
inline constexpr std::uint64_t bbs_q = 47416679;
inline constexpr std::uint64_t bbs_modulus = bbs_p * bbs_q;

// Starts the sequence from `seed`; different seeds below the modulus give different sequences.
void reset(generator& gen, std::uint64_t seed);

// The seed of a run started now: the local calendar date and the local time of day counted in milliseconds.
std::uint64_t clock_seed();

// The state itself, and a state to go on from (tests).
std::uint64_t state_of(const generator& gen);
void set_state(generator& gen, std::uint64_t state);

// The next value, in (0.0, 1.0].
float random(generator& gen);

// The next value times `factor`, rounded to the nearest integer with ties away from zero: 0 to factor, the end
// values half as often as each value between them. Takes exactly one value.
int scaled_draw(generator& gen, float factor);

}  // namespace saver
