# SPDX-FileCopyrightText: 2026 The tavServer developers
# SPDX-License-Identifier: Apache-2.0
# Cross-build for the 32-bit instrument (armhf: ARMv7, hard float) with Debian's cross toolchain
# and the armhf multiarch libraries installed beside the native ones (scripts/test-arm.sh armhf
# installs them):
#   dpkg --add-architecture armhf
#   apt-get install g++-arm-linux-gnueabihf libc6:armhf qtbase5-dev:armhf zlib1g-dev:armhf \
#       libssl-dev:armhf libsodium-dev:armhf qemu-user-static
# moc and the other Qt build tools stay native (qtbase5-dev-tools).
set(TAV_CROSS_TRIPLET arm-linux-gnueabihf)
set(TAV_CROSS_DEB_ARCH armhf)
set(TAV_CROSS_PROCESSOR armv7l)
set(TAV_CROSS_EMULATOR qemu-arm-static)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross-common.cmake)
