# SPDX-FileCopyrightText: 2026 The tavServer developers
# SPDX-License-Identifier: Apache-2.0
# Cross-build for the 64-bit instrument (arm64) with Debian's cross toolchain and the arm64
# multiarch libraries installed beside the native ones (scripts/test-arm.sh aarch64 installs them):
#   dpkg --add-architecture arm64
#   apt-get install g++-aarch64-linux-gnu libc6:arm64 qtbase5-dev:arm64 zlib1g-dev:arm64 \
#       libssl-dev:arm64 libsodium-dev:arm64 qemu-user-static
# moc and the other Qt build tools stay native (qtbase5-dev-tools).
set(TAV_CROSS_TRIPLET aarch64-linux-gnu)
set(TAV_CROSS_DEB_ARCH arm64)
set(TAV_CROSS_PROCESSOR aarch64)
set(TAV_CROSS_EMULATOR qemu-aarch64-static)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross-common.cmake)
