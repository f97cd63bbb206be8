#!/usr/bin/env bash
# Builds the service and the benchmark, then pushes large packages through the real service and
# prints the table of figures. Needs root (the benchmark makes its own namespaces). Options are
# passed on to tavbench (see build/bench/tavbench --help).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j2 --target tavbench tavServer fake_tavUpdater
exec build/bench/tavbench "$@"
