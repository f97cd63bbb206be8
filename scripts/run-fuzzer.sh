#!/usr/bin/env bash
# Builds the package reader's fuzzer and runs it for a bounded time (default 60 s) from the seed
# corpus. Fails on any crash, leak, undefined behaviour, or disagreement with the in-memory step.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}

scripts/install-deps.sh clang libclang-rt-14-dev
cmake --preset fuzz
cmake --build --preset fuzz --target fuzz_packagereader

# New inputs go to a scratch corpus, so the seeds in the repository stay as they are.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
artifacts=build-fuzz/artifacts/
mkdir -p "$artifacts"
# The in-memory step allocates what a package's header claims, up to 2 GiB, without touching it.
build-fuzz/fuzz/fuzz_packagereader -max_total_time="$seconds" -rss_limit_mb=4096 \
    -malloc_limit_mb=4096 -max_len=65536 -print_final_stats=1 -artifact_prefix="$artifacts" \
    "$work" fuzz/corpus/packagereader
