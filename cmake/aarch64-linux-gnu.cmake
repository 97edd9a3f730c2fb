# Cross-builds for 64-bit ARM Linux with Debian's aarch64-linux-gnu toolchain. The C library
# and C++ runtime come with the compiler (/usr/aarch64-linux-gnu), shared and as the static
# archives a static command links (libc6-dev-arm64-cross); zlib, libdeflate and
# GoogleTest come from Debian's arm64 packages, unpacked into build/arm64-sysroot by
# scripts/build-arm64, so nothing of the host's own architecture is replaced.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(TP_ARM64_SYSROOT "${CMAKE_CURRENT_LIST_DIR}/../build/arm64-sysroot")
cmake_path(NORMAL_PATH TP_ARM64_SYSROOT)
if(NOT EXISTS "${TP_ARM64_SYSROOT}/usr/include/zlib.h")
  message(FATAL_ERROR "The arm64 libraries are not unpacked: run scripts/build-arm64 first")
endif()

set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu "${TP_ARM64_SYSROOT}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
