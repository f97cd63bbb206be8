#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The tavServer developers
# SPDX-License-Identifier: Apache-2.0
# Unpacks Debian's ISA-L for a target architecture (e.g. arm64, armhf) into build-deps/ARCH, for a
# cross build, without installing it: libisal2 and libisal-dev are not Multi-Arch: same, so
# installing the target's would remove this machine's own. Downloads the two packages with
# apt-get download and extracts them with dpkg-deb; the library's pkg-config file is pointed at
# the extracted tree; the run-time package is kept in build-deps/ARCH/packages. Does nothing when
# that tree is there already.
set -euo pipefail
cd "$(dirname "$0")/.."
arch=${1:?usage: scripts/fetch-target-isal.sh ARCH (a Debian architecture, e.g. arm64)}
dest=$PWD/build-deps/$arch
[ -f "$dest/.unpacked" ] && [ -d "$dest/packages" ] && exit 0

sudo=()
[ "$(id -u)" -ne 0 ] && sudo=(sudo)
if ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
    "${sudo[@]}" dpkg --add-architecture "$arch"
    "${sudo[@]}" apt-get -o DPkg::Lock::Timeout=600 update -qq
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# apt-get download, as root, downloads as the user _apt into the current folder; mktemp's folder
# is root's alone, and apt would then download unsandboxed, as root, and warn.
if [ "$(id -u)" -eq 0 ] && id _apt >/dev/null 2>&1; then
    chown _apt "$work"
fi
if ! (cd "$work" && apt-get download -qq "libisal2:$arch" "libisal-dev:$arch"); then
    "${sudo[@]}" apt-get -o DPkg::Lock::Timeout=600 update -qq
    (cd "$work" && apt-get download -qq "libisal2:$arch" "libisal-dev:$arch")
fi
rm -rf "$dest"
mkdir -p "$dest"
for deb in "$work"/*.deb; do
    dpkg-deb -x "$deb" "$dest"
done
# The run-time package itself, for tests that install the target's packages in a private system.
mkdir -p "$dest/packages"
cp "$work"/libisal2_*.deb "$dest/packages/"
for pc in "$dest"/usr/lib/*/pkgconfig/libisal.pc; do
    sed -i "s|^prefix=.*|prefix=$dest/usr|" "$pc"
done
touch "$dest/.unpacked"
echo "ISA-L for $arch unpacked into $dest"
