#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The tavServer developers
# SPDX-License-Identifier: Apache-2.0
# Takes the README's picture of tavPush again (docs/images/tavpush.png): tst_discovery's window,
# after it found two instruments on the network by their announcements, filled their identities
# from them and pushed to both with nothing typed. Needs root (the test makes namespaces of its
# own) and a build tree with the window (default: build-ci; another as the first argument).
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "$(id -u)" -ne 0 ]; then
    echo "take-screenshot.sh: run it as root: the test makes namespaces of its own" >&2
    exit 1
fi
build=${1:-build-ci}
if [ ! -f "$build/CMakeCache.txt" ]; then
    echo "take-screenshot.sh: $build is not a build tree: configure one (cmake --preset ci)" >&2
    exit 1
fi
# All of it: the test installs the instrument's component from this tree.
cmake --build "$build" -j2
target=docs/images/tavpush.png
shot=$(realpath "$build")/tests/tavpush-found.png
rm -f "$shot"
TAV_SCREENSHOT=$shot "$build/tests/tst_discovery" windowPushesToFoundInstrumentsWithNothingTyped
if [ ! -s "$shot" ]; then
    echo "take-screenshot.sh: the test passed but saved no $shot" >&2
    exit 1
fi
# Smaller, the same pixels, where the machine has optipng.
if command -v optipng >/dev/null; then
    optipng -quiet -o5 -strip all "$shot"
fi
cp "$shot" "$target"
echo "take-screenshot.sh: $target, $(stat -c %s "$target") bytes"
