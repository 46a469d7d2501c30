# Static x86-64 Linux programs on musl (zig's clang): they run natively here.
set(orvexss_zig_target x86_64-linux-musl)
set(orvexss_zig_cpu "")
set(CMAKE_SYSTEM_PROCESSOR x86_64)
include("${CMAKE_CURRENT_LIST_DIR}/zig-musl.cmake")
