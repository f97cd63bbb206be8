# What the ARM toolchain files share. The including file sets TAV_CROSS_TRIPLET (the GNU triplet
# of Debian's cross compiler and multiarch folders), TAV_CROSS_PROCESSOR and TAV_CROSS_EMULATOR
# (Debian's user-mode emulator for the target) first.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${TAV_CROSS_PROCESSOR})
set(CMAKE_LIBRARY_ARCHITECTURE ${TAV_CROSS_TRIPLET})

set(CMAKE_C_COMPILER ${TAV_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${TAV_CROSS_TRIPLET}-g++)

# The cross C library lives in /usr/<triplet>; Qt, zlib and libsystemd in the multiarch folders
# /usr/lib/<triplet> and /usr/include/<triplet>, found through /usr.
set(CMAKE_FIND_ROOT_PATH /usr/${TAV_CROSS_TRIPLET} /usr)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config must see the target's .pc files only, never the native ones.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${TAV_CROSS_TRIPLET}/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# Runs the ARM binaries here, for try_run and for tests: no binfmt registration needed. The
# sysroot is / itself: libc6 for the target, which its Qt packages bring, puts the ARM loader and
# libraries into their multiarch folders. (With -L /usr/<triplet>, the cross toolchain's libc,
# every fork() of the emulated service hangs in the child with qemu-user 7.2, and so does the
# start of the updater.)
set(CMAKE_CROSSCOMPILING_EMULATOR ${TAV_CROSS_EMULATOR};-L;/)
