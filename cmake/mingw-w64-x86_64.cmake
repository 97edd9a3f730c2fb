# Cross-builds the command for 64-bit Windows with Debian's MinGW-w64 toolchain (the POSIX
# thread model, which std::mutex needs).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

# Debian's MinGW-w64 libraries, and the static libdeflate that scripts/build-libdeflate-mingw
# builds from Debian's source package (Debian ships none for this target).
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 ${CMAKE_CURRENT_LIST_DIR}/../build/libdeflate-mingw)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One standalone executable: the C++ runtime, threads, zlib and libdeflate are linked in.
set(ZLIB_USE_STATIC_LIBS ON)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# Windows guarantees only 16-byte stack alignment and this compiler does not realign for
# 32-byte AVX spills; unaligned moves keep the AVX2 kernels safe.
set(CMAKE_CXX_FLAGS_INIT "-Wa,-muse-unaligned-vector-move")
