# 64-bit Windows build with Debian's MinGW-w64 compilers (the POSIX threads flavour, which
# std::thread needs); programs run under wine64. JLS_MINGW_PREFIX: the libraries
# scripts/mingw-libs.sh built for it (libpng, GoogleTest).
set(triple x86_64-w64-mingw32)
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(CMAKE_C_COMPILER ${triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triple}-g++-posix)
set(CMAKE_RC_COMPILER ${triple}-windres)
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES JLS_MINGW_PREFIX)
set(CMAKE_FIND_ROOT_PATH /usr/${triple} ${JLS_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# zlib statically too: a program then needs no DLL beside it but libjls.dll.
set(ZLIB_USE_STATIC_LIBS ON)

# Debian's wine64 package installs its loader outside the PATH. Wine's own state lives in the
# build folder, so that no run touches the user's ~/.wine; its messages are silenced.
find_program(JLS_WINE64 NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_COMMAND} -E env WINEPREFIX=${CMAKE_BINARY_DIR}/wine
  WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml= ${JLS_WINE64})
# Every program, the tests too, carries its own C++ runtime and threads library: wine then
# finds no MinGW DLL missing.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -static)
