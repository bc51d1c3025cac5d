# Cross-building for 64-bit Windows with Debian's mingw-w64 (the POSIX thread model, for
# std::thread): cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake. The programs and tests link
# statically, so they run under wine or on Windows without the compiler's DLLs beside them.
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

set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

# Tests and test discovery run the Windows programs under wine, where it is installed.
find_program(PELLOW_WINE NAMES wine wine64)
if(PELLOW_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${PELLOW_WINE})
endif()
