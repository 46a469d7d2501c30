# Static 64-bit ARM Linux programs on musl (zig's clang): tests under qemu-aarch64, which needs no target root.
set(orvexss_zig_target aarch64-linux-musl)
set(orvexss_zig_cpu "")
set(CMAKE_SYSTEM_PROCESSOR aarch64)
find_program(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 REQUIRED)
include("${CMAKE_CURRENT_LIST_DIR}/zig-musl.cmake")
