# macOS, cross-compiled by zig's clang against zig's own macOS libc headers, for the compile check (tests/macos):
# the programs are compiled and linked, never run. tests/macos/compile-check sets the two variables:
#   ORVEXSS_ZIG_TOOLS   a folder with `c++`, `cc`, `ar` and `ranlib`, each running zig's for the target, and an
#                       `install_name_tool` that refuses (zig has none; nothing is installed from this build)
#   ORVEXSS_ZIG_LIBC    zig's lib/libc folder, for the headers that iconv's check looks for
set(CMAKE_SYSTEM_NAME Darwin)
set(CMAKE_SYSTEM_PROCESSOR "${ORVEXSS_MACOS_ARCH}")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ORVEXSS_ZIG_TOOLS ORVEXSS_ZIG_LIBC ORVEXSS_MACOS_ARCH)

set(CMAKE_CXX_COMPILER "${ORVEXSS_ZIG_TOOLS}/c++")
set(CMAKE_C_COMPILER "${ORVEXSS_ZIG_TOOLS}/cc")  # GoogleTest's project asks for C too
set(CMAKE_AR "${ORVEXSS_ZIG_TOOLS}/ar" CACHE FILEPATH "")
set(CMAKE_RANLIB "${ORVEXSS_ZIG_TOOLS}/ranlib" CACHE FILEPATH "")
set(CMAKE_INSTALL_NAME_TOOL "${ORVEXSS_ZIG_TOOLS}/install_name_tool" CACHE FILEPATH "")

# zig's macOS libc has no libiconv: a stub of its three calls lets the program link, as it would against the
# system's /usr/lib/libiconv.2.dylib.
set(Iconv_INCLUDE_DIR "${ORVEXSS_ZIG_LIBC}/include/any-macos-any" CACHE PATH "")
set(Iconv_LIBRARY "${CMAKE_CURRENT_LIST_DIR}/../tests/macos/libiconv.tbd" CACHE FILEPATH "")

# Nothing of this machine's: no host library or header may stand in for the target's.
set(CMAKE_FIND_ROOT_PATH "${ORVEXSS_ZIG_LIBC}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# With the tests: GoogleTest is built from its sources, the tests are listed only when CTest runs (never here, on a
# program this machine cannot run), and no host pkg-config offers this machine's libraries.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
set(CMAKE_DISABLE_FIND_PACKAGE_PkgConfig ON)
