# Cross build for another Linux processor with Debian's cross compiler; programs run under qemu.
# JLS_CROSS_ARCH: the processor as Debian's compilers and qemu name it (s390x, aarch64).
# JLS_CROSS_SYSROOT: the target's libraries unpacked by scripts/cross-sysroot.sh.
set(triple ${JLS_CROSS_ARCH}-linux-gnu)
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${JLS_CROSS_ARCH})
set(CMAKE_C_COMPILER ${triple}-gcc)
set(CMAKE_CXX_COMPILER ${triple}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${triple})
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES JLS_CROSS_ARCH JLS_CROSS_SYSROOT)
set(CMAKE_FIND_ROOT_PATH /usr/${triple} ${JLS_CROSS_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-${JLS_CROSS_ARCH} -L /usr/${triple}
  -E LD_LIBRARY_PATH=${JLS_CROSS_SYSROOT}/lib/${triple}:${JLS_CROSS_SYSROOT}/usr/lib/${triple})
