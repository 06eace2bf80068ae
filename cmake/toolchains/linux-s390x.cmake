# Cross build for s390x Linux with Debian's cross compiler; programs run under qemu-s390x.
# JLS_CROSS_SYSROOT: the target's libraries unpacked by scripts/cross-sysroot.sh.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(CMAKE_C_COMPILER s390x-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER s390x-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE s390x-linux-gnu)
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES JLS_CROSS_SYSROOT)
set(CMAKE_FIND_ROOT_PATH /usr/s390x-linux-gnu ${JLS_CROSS_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-s390x -L /usr/s390x-linux-gnu
  -E LD_LIBRARY_PATH=${JLS_CROSS_SYSROOT}/lib/s390x-linux-gnu:${JLS_CROSS_SYSROOT}/usr/lib/s390x-linux-gnu)
