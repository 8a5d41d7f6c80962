# Cross-compiling for 64-bit Windows with Debian's mingw-w64 (the POSIX
# thread model, whose libstdc++ has std::thread):
#   cmake -S . -B build-win64 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
# scripts/build-win64.sh does this with the OpenSSL it builds.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(vn_mingw x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${vn_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${vn_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${vn_mingw}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${vn_mingw})
# Programs from the build machine, libraries and headers only for Windows
# (plus the folders handed in through CMAKE_PREFIX_PATH / OPENSSL_ROOT_DIR).
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Tests built for Windows run under wine.
find_program(vn_wine NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(vn_wine)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${vn_wine})
endif()
