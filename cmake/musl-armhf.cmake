# Static 32-bit ARM Linux programs on musl, hard float (zig's clang), for the ARM11 of the first Raspberry Pi
# and everything after it: ARMv6 with VFPv2 runs on ARMv7 and ARMv8 in 32-bit mode too.
set(orvexss_zig_target arm-linux-musleabihf)
set(orvexss_zig_cpu arm1176jzf_s)
set(CMAKE_SYSTEM_PROCESSOR armv6l)
find_program(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm REQUIRED)
include("${CMAKE_CURRENT_LIST_DIR}/zig-musl.cmake")
