#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The tavServer developers
# SPDX-License-Identifier: Apache-2.0
# From a fresh Debian 12 machine to a passing test suite: installs what is missing, builds with
# warnings as errors, and runs every test through CTest, side by side.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake --preset ci
cmake --build --preset ci
# The suites side by side: one per core and two more, for the suites that mostly wait (for
# keepalive, a retry, a paced link); the few that keep two cores busy take two slots
# (tests/CMakeLists.txt).
ctest --preset ci -j"$(($(nproc) + 2))"
