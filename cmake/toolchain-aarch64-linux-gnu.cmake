# Cross build for 64-bit Arm (arm64) with Debian's cross compiler (aarch64-linux-gnu-g++); the
# target's libraries (e.g. libgtest-dev:arm64) come from Debian multiarch.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# Debian's multiarch directory for the target, e.g. /usr/lib/aarch64-linux-gnu, where
# its packages put their libraries and CMake package files.
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
# Libraries, headers and CMake packages: the cross toolchain's own tree, then /
# (where the library architecture picks the target's directories); programs:
# the host's.
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config (libzip) reads the target's .pc files only, not the host's.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/pkgconfig:/usr/share/pkgconfig")

# Tests run the target's programs in user-mode QEMU, which finds the target's
# dynamic loader and C++ runtime in the cross toolchain's tree.
# The library path keeps the loader from the host's ld.so.cache, which lists
# Debian's multiarch arm64 libc once a target library (libzip4:arm64) brings
# it: a libc of another build than the loader, and a forked child then hangs.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L /usr/aarch64-linux-gnu
    -E LD_LIBRARY_PATH=/usr/aarch64-linux-gnu/lib)
