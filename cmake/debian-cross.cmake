# Cross build for a Debian architecture other than this machine's, with Debian's cross compiler for it (its
# g++-TRIPLE package), tests run under qemu-user. Included by the toolchain file of each architecture, which sets
# orvexss_debian_arch (arm64), orvexss_triple (aarch64-linux-gnu), orvexss_qemu (qemu-aarch64) and
# CMAKE_SYSTEM_PROCESSOR.
#
# The target's own runtime (libc with its gconv modules, the C.utf8 locale, the C++ library, libvterm) lies
# unpacked in a root of its own, made by scripts/install-deps from Debian's packages for that architecture. qemu
# runs each program with -L on that root: nothing is registered with the kernel (no binfmt_misc), so every test
# that starts a cross-built program starts it through the emulator.
set(CMAKE_SYSTEM_NAME Linux)

set(ORVEXSS_TARGET_ROOT "/opt/orvexss-cross/${orvexss_debian_arch}"
    CACHE PATH "The target's own runtime, unpacked from Debian's packages by scripts/install-deps")
set(ORVEXSS_DEBIAN_ARCH "${orvexss_debian_arch}" CACHE INTERNAL "Debian's name for the target architecture")
if(NOT EXISTS "${ORVEXSS_TARGET_ROOT}/usr/lib/${orvexss_triple}/gconv")
  message(FATAL_ERROR "No ${orvexss_debian_arch} runtime in ${ORVEXSS_TARGET_ROOT}: run scripts/install-deps")
endif()

find_program(CMAKE_CXX_COMPILER NAMES ${orvexss_triple}-g++ REQUIRED)
find_program(CMAKE_C_COMPILER NAMES ${orvexss_triple}-gcc)
find_program(ORVEXSS_QEMU ${orvexss_qemu} REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR "${ORVEXSS_QEMU};-L;${ORVEXSS_TARGET_ROOT}")

# Libraries and headers from the cross compiler's own tree, then from the target's root; programs from this
# machine (tmux, localedef, node and python run natively).
set(CMAKE_FIND_ROOT_PATH /usr/${orvexss_triple} "${ORVEXSS_TARGET_ROOT}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config reads the target's .pc files, and their paths point into the root.
set(ENV{PKG_CONFIG_LIBDIR} "${ORVEXSS_TARGET_ROOT}/usr/lib/${orvexss_triple}/pkgconfig")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "${ORVEXSS_TARGET_ROOT}")
