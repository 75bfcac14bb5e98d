# Cross build for 64-bit Windows with Debian's MinGW-w64 (the POSIX thread
# model, which std::thread needs):
#   cmake -S . -B build/win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(TAVRIN_MINGW x86_64-w64-mingw32)

find_program(CMAKE_C_COMPILER NAMES ${TAVRIN_MINGW}-gcc-posix)
find_program(CMAKE_CXX_COMPILER NAMES ${TAVRIN_MINGW}-g++-posix)
find_program(CMAKE_RC_COMPILER NAMES ${TAVRIN_MINGW}-windres)
if(NOT CMAKE_C_COMPILER OR NOT CMAKE_CXX_COMPILER OR NOT CMAKE_RC_COMPILER)
  message(FATAL_ERROR "The MinGW-w64 cross compiler is missing: run tools/install.sh "
                      "(g++-mingw-w64-x86-64-posix, binutils-mingw-w64-x86-64)")
endif()

# Libraries and headers come from the MinGW tree only, never from Linux's.
set(CMAKE_FIND_ROOT_PATH /usr/${TAVRIN_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
