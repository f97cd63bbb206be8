#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The tavServer developers
# SPDX-License-Identifier: Apache-2.0
# The instrument's build, proven by the same tests: scripts/test-arm.sh aarch64|armhf cross-builds
# for 64-bit or 32-bit ARM with Debian's cross toolchain and multiarch libraries (preset TARGET,
# with the package library's own tests as ARM binaries), runs those, then runs the native tree's
# end-to-end tests (preset ci) against that tree's programs, the ARM tavServer and tavSend under
# Debian's user-mode emulator (test preset ci-on-TARGET), and prints the table of the ARM
# tavServerBench, the emulator's figures. Installs what is missing, and unpacks the target's ISA-L
# (scripts/fetch-target-isal.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

target=${1:-}
case "$target" in
aarch64) arch=arm64 triplet=aarch64-linux-gnu ;;
armhf) arch=armhf triplet=arm-linux-gnueabihf ;;
*)
    echo "usage: $0 aarch64|armhf" >&2
    exit 2
    ;;
esac

sudo=()
[ "$(id -u)" -ne 0 ] && sudo=(sudo)
# Once the architecture is known, its packages are missing, so install-deps.sh updates the lists.
if ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
    "${sudo[@]}" dpkg --add-architecture "$arch"
fi
# No libkf5dnssd-dev for the target: it is not Multi-Arch: same, and would replace this machine's
# own, so the ARM tavSend is built without discovery and tst_discovery skips it.
scripts/install-deps.sh "g++-$triplet" "libc6:$arch" "qtbase5-dev:$arch" "zlib1g-dev:$arch" \
    "libssl-dev:$arch" "libsodium-dev:$arch" "libbsd-dev:$arch" qemu-user-static
scripts/fetch-target-isal.sh "$arch"

step() {
    local started=$SECONDS
    "$@"
    echo "test-arm.sh $target: '$*' took $((SECONDS - started)) s"
}
# The service inflates with zlib on ARM; the reader's tests also run with ISA-L on aarch64, where
# it has assembly and may win on an instrument. On armhf ISA-L has only its portable C and is the
# slower one, and its reader tests would add minutes under the emulator.
skip=()
[ "$target" = armhf ] && skip=(-E '^tst_packagereader_isal$')
step cmake --preset "$target"
step cmake --build --preset "$target" -j2
# Side by side, one per core: under the emulator every suite keeps its core busy, so none is
# added for the suites that would wait elsewhere.
step ctest --preset "$target" -j"$(nproc)" "${skip[@]}"
# The native tests, built once for every target (a no-op after scripts/build-and-test.sh).
step cmake --preset ci
step cmake --build --preset ci -j2
# Two at a time, as the preset says: these start many emulated processes each (a thousand
# instruments' pushes in one), and more of them side by side starve those of their time-outs.
step ctest --preset "ci-on-$target"

# What an integrator sees on the instrument, here the emulator's figures, not an instrument's.
IFS=';' read -ra emulator < <(sed -n 's/^TAV_BUILT_EMULATOR:INTERNAL=//p' \
    "build-$target/CMakeCache.txt")
step "${emulator[@]}" "build-$target/tools/tavServerBench/tavServerBench" --size 16 --runs 1
