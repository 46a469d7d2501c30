# Cross build for 32-bit ARM Linux, hard float (Debian's armhf, as on Raspberry Pi OS): Debian's
# g++-arm-linux-gnueabihf, tests under qemu-arm.
set(orvexss_debian_arch armhf)
set(orvexss_triple arm-linux-gnueabihf)
set(orvexss_qemu qemu-arm)
set(CMAKE_SYSTEM_PROCESSOR armv7l)
include("${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake")
