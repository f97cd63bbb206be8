# Cross-build for the instrument (64-bit ARM Linux) with Debian's cross toolchain and the arm64
# multiarch libraries installed beside the native ones:
#   dpkg --add-architecture arm64
#   apt-get install g++-aarch64-linux-gnu qtbase5-dev:arm64 zlib1g-dev:arm64 libssl-dev:arm64 \
#       libsystemd-dev:arm64
# moc and the other Qt build tools stay native (qtbase5-dev-tools).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# The cross C library lives in /usr/aarch64-linux-gnu; Qt, zlib and libsystemd in the multiarch
# folders /usr/lib/aarch64-linux-gnu and /usr/include/aarch64-linux-gnu, found through /usr.
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu /usr)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config must see the arm64 .pc files only, never the native ones.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# Runs the ARM binaries here, for try_run and for tests: Debian's user-mode emulator, no binfmt
# registration needed. The sysroot is / itself: libc6:arm64, which the arm64 Qt packages bring,
# puts the ARM loader and libraries into their multiarch folders. (With -L /usr/aarch64-linux-gnu,
# the cross toolchain's libc, every fork() of the emulated service hangs in the child with
# qemu-user 7.2, and so does the start of the updater.)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64-static;-L;/)
