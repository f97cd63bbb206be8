#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The tavServer developers
# SPDX-License-Identifier: Apache-2.0
# Builds the package reader's fuzzer and runs it for a bounded time (default 90 s) from the seed
# corpus. Each input goes through the reader once with each inflater, zlib and ISA-L. Fails on any
# crash, leak, undefined behaviour, or disagreement with the in-memory step.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-90}
if [ $# -gt 1 ] || ! [[ $seconds =~ ^[0-9]+$ ]]; then
    echo "usage: scripts/run-fuzzer.sh [SECONDS]" >&2
    exit 2
fi
preset=fuzz

scripts/install-deps.sh clang libclang-rt-14-dev
cmake --preset "$preset"
cmake --build --preset "$preset" --target fuzz_packagereader

# New inputs go to a scratch corpus, so the seeds in the repository stay as they are.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
build=build-$preset
artifacts=$build/artifacts/
mkdir -p "$artifacts"
# The in-memory step allocates what a package's header claims, up to 2 GiB, without touching it.
"$build"/fuzz/fuzz_packagereader -max_total_time="$seconds" -rss_limit_mb=4096 \
    -malloc_limit_mb=4096 -max_len=65536 -print_final_stats=1 -artifact_prefix="$artifacts" \
    "$work" fuzz/corpus/packagereader
