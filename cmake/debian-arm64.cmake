# Cross build for 64-bit ARM Linux (Debian's arm64): Debian's g++-aarch64-linux-gnu, tests under qemu-aarch64.
set(orvexss_debian_arch arm64)
set(orvexss_triple aarch64-linux-gnu)
set(orvexss_qemu qemu-aarch64)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
include("${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake")
