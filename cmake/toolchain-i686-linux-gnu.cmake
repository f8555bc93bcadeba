# Cross build for 32-bit x86 (i386) with Debian's cross compiler (i686-linux-gnu-g++); the
# target's libraries (e.g. libgtest-dev:i386) come from Debian multiarch.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER i686-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER i686-linux-gnu-g++)

# Debian's multiarch directory for the target, e.g. /usr/lib/i386-linux-gnu, where
# its packages put their libraries and CMake package files.
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
# Libraries, headers and CMake packages: the cross toolchain's own tree, then /
# (where the library architecture picks the target's directories); programs:
# the host's.
set(CMAKE_FIND_ROOT_PATH /usr/i686-linux-gnu /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config (libzip) reads the target's .pc files only, not the host's.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/pkgconfig:/usr/share/pkgconfig")

# Tests run the target's programs in user-mode QEMU, which finds the target's
# dynamic loader and C++ runtime in the cross toolchain's tree. The library
# path keeps that loader from the host's ld.so.cache, which lists the host's
# own 32-bit libc (libc6-i386) when installed: a libc of another build than the
# loader, and a forked child then hangs.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-i386 -L /usr/i686-linux-gnu
    -E LD_LIBRARY_PATH=/usr/i686-linux-gnu/lib)
