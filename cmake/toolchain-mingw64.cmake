# SPDX-License-Identifier: MIT
# Cross-building the Windows program on Debian with mingw-w64 (x86-64, posix threads):
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw64.cmake
# (a cross build leaves the tests out unless GLIMMERPANE_TESTS=ON is given)
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(GLIMMERPANE_MINGW_PREFIX x86_64-w64-mingw32)
# The posix flavour: its libstdc++ has std::thread and std::mutex, which the program uses.
find_program(CMAKE_C_COMPILER NAMES ${GLIMMERPANE_MINGW_PREFIX}-gcc-posix ${GLIMMERPANE_MINGW_PREFIX}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${GLIMMERPANE_MINGW_PREFIX}-g++-posix ${GLIMMERPANE_MINGW_PREFIX}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${GLIMMERPANE_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${GLIMMERPANE_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Try-compiles link a static library, so they need no Windows runtime to run.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
