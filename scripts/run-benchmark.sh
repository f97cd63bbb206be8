#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The tavServer developers
# SPDX-License-Identifier: Apache-2.0
# Builds the service twice, with ISA-L and with zlib inflating (each also as a one-thread variant),
# and the benchmark, then pushes large packages through every one of them and prints the table of
# figures. Needs root (the benchmark makes its own namespaces). Options are passed on to tavbench
# (see build/bench/tavbench --help).
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "$(id -u)" -ne 0 ]; then
    echo "run-benchmark.sh: run it as root: the benchmark makes namespaces of its own" >&2
    exit 1
fi
scripts/install-deps.sh
cmake --preset default -DTAV_INFLATE=isal >/dev/null
cmake --build --preset default -j2 --target tavbench tavServer tavServer_onethread fake_tavUpdater
cmake --preset zlib >/dev/null
cmake --build --preset zlib -j2 --target tavServer tavServer_onethread
exec build/bench/tavbench \
    --server "ISA-L=build/server/tavServer" \
    --server "ISA-L, 1 thread=build/server/tavServer_onethread" \
    --server "zlib=build-zlib/server/tavServer" \
    --server "zlib, 1 thread=build-zlib/server/tavServer_onethread" \
    "$@"
