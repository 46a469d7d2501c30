// The main procedure and its two drawing procedures.
#pragma once

#include "gen.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace saver {

// The state of a run, owned by the main procedure; the drawing procedures work on it in place.
struct run_state {
    generator gen;
    int x{0};            // column of the latest frame, 0..80
    int y{0};            // row of the latest frame, 0..25
    std::uint8_t ch{0};  // character of the latest frame
};

// The closing banner: four lines of 48 characters, each ending in a line feed.
inline constexpr std::array<std::string_view, 4> banner{
    "***********************************************\n",
    "*   Written for orvexss users, 2026           *\n",
    "*           Orvex screen saver                *\n",
    "***********************************************\n",
};

// One frame: one random character in random colours at a random cell, written to standard output. A frame whose
// draws fall outside their ranges, or that meets any error, ends there silently.
void asdf(run_state& state);

// Writes `line` at the cursor, each character in a random foreground of its own (never BLACK), background unchanged.
// Lets no error out.
void color_line(run_state& state, std::string_view line);

// The main procedure: clear, hide the cursor, frames until a key waits, clear, banner at column 0 of row 24, grey.
// Raises the console errors of clear_screen, set_cursor, goto_xy and set_foreground.
void orvexss();

// Runs after this start from `seed` instead of the clock (tests); std::nullopt restores the clock.
void use_seed(std::optional<std::uint64_t> seed);

}  // namespace saver
