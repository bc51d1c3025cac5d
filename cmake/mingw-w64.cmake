# Cross-building for 64-bit Windows with Debian's mingw-w64 (the POSIX thread model, for
# std::thread): cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake. How the compiler's runtime is
# linked is the project's choice (see CMakeLists.txt); Qt for Windows is built with this file too.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(PELLOW_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${PELLOW_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${PELLOW_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${PELLOW_MINGW}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${PELLOW_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Tests and test discovery run the Windows programs under wine, where it is installed.
find_program(PELLOW_WINE NAMES wine wine64)
if(PELLOW_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${PELLOW_WINE})
endif()
