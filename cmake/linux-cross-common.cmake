# SPDX-FileCopyrightText: 2026 The tavServer developers
# SPDX-License-Identifier: Apache-2.0
# What the ARM toolchain files share. The including file sets TAV_CROSS_TRIPLET (the GNU triplet
# of Debian's cross compiler and multiarch folders), TAV_CROSS_DEB_ARCH (Debian's name of the
# architecture), TAV_CROSS_PROCESSOR and TAV_CROSS_EMULATOR (Debian's user-mode emulator for the
# target) first.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${TAV_CROSS_PROCESSOR})
set(CMAKE_LIBRARY_ARCHITECTURE ${TAV_CROSS_TRIPLET})

set(CMAKE_C_COMPILER ${TAV_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${TAV_CROSS_TRIPLET}-g++)

# The cross C library lives in /usr/<triplet>; Qt, zlib and libsodium in the multiarch folders
# /usr/lib/<triplet> and /usr/include/<triplet>, found through /usr.
set(CMAKE_FIND_ROOT_PATH /usr/${TAV_CROSS_TRIPLET} /usr)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# ISA-L for the target is unpacked, not installed, by scripts/fetch-target-isal.sh ARCH (installing
# it would remove the native one); without it, TAV_INFLATE=auto inflates with zlib.
get_filename_component(TAV_TARGET_DEPS ${CMAKE_CURRENT_LIST_DIR}/../build-deps/${TAV_CROSS_DEB_ARCH}
    ABSOLUTE)
list(APPEND CMAKE_FIND_ROOT_PATH ${TAV_TARGET_DEPS})

# pkg-config must see the target's .pc files only, never the native ones.
set(ENV{PKG_CONFIG_LIBDIR}
    ${TAV_TARGET_DEPS}/usr/lib/${TAV_CROSS_TRIPLET}/pkgconfig:/usr/lib/${TAV_CROSS_TRIPLET}/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# Runs the ARM binaries here, for try_run and for tests: no binfmt registration needed. The
# sysroot is / itself: libc6 for the target, which its Qt packages bring, puts the ARM loader and
# libraries into their multiarch folders. (With -L /usr/<triplet>, the cross toolchain's libc,
# every fork() of the emulated service hangs in the child with qemu-user 7.2, and so does the
# start of the updater.) The unpacked ISA-L is found through LD_LIBRARY_PATH in the emulated
# process, also by installed binaries, which carry no RPATH.
set(CMAKE_CROSSCOMPILING_EMULATOR
    ${TAV_CROSS_EMULATOR};-L;/;-E;LD_LIBRARY_PATH=${TAV_TARGET_DEPS}/usr/lib/${TAV_CROSS_TRIPLET})
