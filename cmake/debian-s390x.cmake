# Cross build for big-endian 64-bit IBM Z Linux (Debian's s390x): Debian's g++-s390x-linux-gnu, tests under
# qemu-s390x.
set(orvexss_debian_arch s390x)
set(orvexss_triple s390x-linux-gnu)
set(orvexss_qemu qemu-s390x)
set(CMAKE_SYSTEM_PROCESSOR s390x)
include("${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake")
