// The errors the program raises: each carries its printed name and the fixed message of its raising site.
#pragma once

#include <exception>

namespace runtime {

// Every error we raise. Both fields point at string literals: copying or throwing never allocates.
struct named_error : std::exception {
    const char* name;     // printed name, "NT_CONSOLE.BUFFER_INFO_ERROR"
    const char* message;  // the raising site's fixed text, "nt_console:176"; may be empty
    named_error(const char* n, const char* m) noexcept : name{n}, message{m} {}
    [[nodiscard]] const char* what() const noexcept override { return message; }
};

// A value outside the declared range of its target; the target keeps its old value.
struct range_error : named_error {
    explicit range_error(const char* site) noexcept : named_error{"RANGE_ERROR", site} {}
};

// A write to a standard stream that failed.
struct device_error : named_error {
    explicit device_error(const char* site) noexcept : named_error{"DEVICE_ERROR", site} {}
};

}  // namespace runtime
