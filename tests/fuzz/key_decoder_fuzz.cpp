// Fuzz target for the keyboard decoder. The first input byte places pauses (bit i % 8: a pause before byte i),
// the rest is what the keyboard sends. Every keystroke must take at least one byte or the held one, give only
// codes of the key table, and the whole input must be taken, nothing held, nothing read past its end.
#include "key_decoder.hpp"
#include "nt_console.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>

namespace key_decoder = nt_console::key_decoder;

namespace {
const std::uint8_t* input = nullptr;
std::size_t input_size = 0;
std::size_t next = 0;
unsigned pauses = 0;
std::size_t crossed = std::numeric_limits<std::size_t>::max();  // the pause before this byte has passed

// The extended codes of the key constants, as runs; the gaps are codes no key has.
bool known_key(std::uint8_t code) {
    struct run {
        std::uint8_t first;
        std::uint8_t last;
    };
    using namespace nt_console;
    constexpr std::array<run, 13> runs{{
        {key_alt_escape, key_alt_escape},
        {key_control_at, key_control_at},
        {key_alt_backspace, key_alt_return},
        {key_alt_a, key_alt_backquote},
        {key_alt_backslash, key_alt_slash},
        {key_alt_kpstar, key_alt_kpstar},
        {key_f1, key_f10},
        {key_home, key_alt_f10},
        {key_control_left, key_control_delete},
        {key_control_kpslash, key_alt_epageup},
        {key_alt_eleft, key_alt_eleft},
        {key_alt_eright, key_alt_eright},
        {key_alt_eend, key_alt_enter},
    }};
    for (const run& r : runs) {
        if (code >= r.first && code <= r.last) { return true; }
    }
    return false;
}
}  // namespace

int key_decoder::next_byte(wait how) {
    if (next >= input_size) { return no_byte; }
    if (((pauses >> (next % 8U)) & 1U) != 0 && crossed != next) {
        if (how == wait::timed) { return no_byte; }
        crossed = next;
    }
    return input[next++];
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) { return 0; }
    pauses = data[0];
    input = data + 1;
    input_size = size - 1;
    next = 0;
    crossed = std::numeric_limits<std::size_t>::max();
    for (;;) {
        const std::size_t before = next;
        const bool held = key_decoder::holding();
        const key_decoder::keystroke key = key_decoder::decode();
        if (key.what == key_decoder::kind::end) { break; }
        if (next == before && !held) { std::abort(); }  // no progress: the key read would spin
        if (key.what == key_decoder::kind::extended && !known_key(key.code)) { std::abort(); }
        if (key.what == key_decoder::kind::character && key.code == 0) { std::abort(); }  // 0 is the marker
    }
    if (next != input_size || key_decoder::holding()) { std::abort(); }
    return 0;
}
