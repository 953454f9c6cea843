# Cross build for 64-bit Windows with the MinGW-w64 compiler (Debian's
# g++-mingw-w64-x86-64-posix). The program is linked statically: the .exe
# needs no libstdc++, libgcc or winpthread DLL, only the system's own.
#   cmake -S . -B build-windows -G Ninja \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${MINGW_TRIPLET}-windres)

# Libraries and headers of the target only (zlib for the tests comes from
# libz-mingw-w64-dev); programs are the build machine's.
set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# The static zlib, not its import library.
set(ZLIB_USE_STATIC_LIBS ON)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Test programs run under Wine's 64-bit loader (not the "wine" wrapper,
# which wants the 32-bit part too).
find_program(VARNLEX_WINE64 NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
if(NOT VARNLEX_WINE64)
  find_program(VARNLEX_WINE64 NAMES wine64)
endif()
if(VARNLEX_WINE64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VARNLEX_WINE64})
endif()
