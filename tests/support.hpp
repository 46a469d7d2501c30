// Helpers shared by the tests over the in-memory console.
#pragma once

#include "memory_console.hpp"
#include "named_error.hpp"
#include "nt_console.hpp"

#include <gtest/gtest.h>
#include <string>

namespace testing_support {

// Runs `call` and checks that it raises exactly `error_type` with `message`.
template <typename error_type, typename call_type> void expect_error(call_type call, const std::string& message) {
    try {
        call();
        ADD_FAILURE() << "no error raised; expected " << message;
    } catch (const error_type& error) { EXPECT_EQ(error.message, message); } catch (const runtime::named_error& other) {
        ADD_FAILURE() << "raised " << other.name << " : " << other.message << "; expected " << message;
    }
}

// A started console module on a fresh in-memory console of the given size and attribute.
inline void fresh_console(std::int16_t columns = 80, std::int16_t rows = 25, std::uint16_t word = 0x07) {
    nt_console::memory::reset(columns, rows, word);
    nt_console::start();
}

// The number of journal entries of `which` before position `end`.
inline unsigned calls_before(const std::vector<nt_console::memory::entry>& journal, nt_console::memory::op which,
                             std::size_t end) {
    unsigned n = 0;
    for (std::size_t i = 0; i < end && i < journal.size(); ++i) {
        n += journal[i].what == which ? 1U : 0U;
    }
    return n;
}

}  // namespace testing_support
