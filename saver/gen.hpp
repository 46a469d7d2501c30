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

// Seeds below this give first states of their own: (p - 1) / 2 - 1 times (q - 1) / 2 - 1, about 1.1e15, or
// 35 000 years of milliseconds.
inline constexpr std::uint64_t seed_span = ((bbs_p - 1) / 2 - 1) * ((bbs_q - 1) / 2 - 1);

// Starts the sequence from `seed`: seeds below seed_span give different sequences; a larger seed counts modulo it.
void reset(generator& gen, std::uint64_t seed);

// The seed of a clock reading: days since 0001-01-01 of the proleptic Gregorian calendar, times 86 400 000, plus the
// millisecond of the day. One a millisecond, each its own, up to the year 35 000.
std::uint64_t seed_of(int year, unsigned month, unsigned day, std::uint32_t millisecond_of_day);

// The seed of a run started now: the local calendar date and the local time of day counted in milliseconds.
std::uint64_t clock_seed();

// The state itself, and a state to go on from (tests).
std::uint64_t state_of(const generator& gen);
void set_state(generator& gen, std::uint64_t state);

// A state divided by the modulus, rounded once to the nearest single: what a draw yields for it (tests).
float single_of(std::uint64_t state);

// The next value, in (0.0, 1.0].
float random(generator& gen);

// The next value times `factor`, rounded to the nearest integer with ties away from zero: 0 to factor, the end
// values half as often as each value between them. Takes exactly one value.
int scaled_draw(generator& gen, float factor);

}  // namespace saver
