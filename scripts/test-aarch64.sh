#!/usr/bin/env bash
# The instrument's build, proven by the same tests: cross-builds for 64-bit ARM with Debian's cross
# toolchain and arm64 multiarch libraries, builds the native tests pointed at that build, and runs
# them, with the ARM tavServer under Debian's user-mode emulator. Installs what is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

sudo=()
[ "$(id -u)" -ne 0 ] && sudo=(sudo)
# Once arm64 is known, its packages are missing, so install-deps.sh updates the lists first.
if ! dpkg --print-foreign-architectures | grep -qx arm64; then
    "${sudo[@]}" dpkg --add-architecture arm64
fi
scripts/install-deps.sh g++-aarch64-linux-gnu libc6:arm64 qtbase5-dev:arm64 zlib1g-dev:arm64 \
    libssl-dev:arm64 libsystemd-dev:arm64 qemu-user-static

cmake --preset aarch64
cmake --build --preset aarch64 -j2
cmake --preset aarch64-tests
cmake --build --preset aarch64-tests -j2
ctest --preset aarch64-tests
