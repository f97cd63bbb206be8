#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The tavServer developers
# SPDX-License-Identifier: Apache-2.0
# The Debian packages as CI proves them: packs them for amd64, arm64 and armhf (more architectures
# may be given) from the trees the suites ran in (scripts/build-packages.sh builds a tree that is
# missing), runs lintian on them (no error and no warning may be left; the packages' overrides,
# each with its reason, are in packaging/deb/), then installs, runs, removes and purges them with
# tst_package in a private overlay of this system (which also validates the window's launcher and
# metainfo, and starts it offscreen). Installs what is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

architectures=("$@")
[ ${#architectures[@]} -eq 0 ] && architectures=(amd64 arm64 armhf)
scripts/install-deps.sh lintian man-db bash-completion qemu-user-static desktop-file-utils appstream
scripts/build-packages.sh "${architectures[@]}"

# lintian refuses nothing as root, but says it is not recommended; CI runs as root.
lintian --fail-on error,warning --display-info build-packages/*.deb 2>&1 |
    { grep -v '^running with root privileges' || true; }

cmake --preset ci
cmake --build --preset ci -j2 --target tst_package
ctest --preset ci -R '^tst_package$'
