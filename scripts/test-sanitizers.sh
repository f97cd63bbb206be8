#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The tavServer developers
# SPDX-License-Identifier: Apache-2.0
# The whole test suite once more, built with AddressSanitizer and UndefinedBehaviorSanitizer:
# any memory error, leak or undefined behaviour fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake --preset asan
cmake --build --preset asan
# Side by side, as scripts/build-and-test.sh runs them. tst_buildscripts drives shell scripts and
# CMake: none of its work runs through code of ours that the sanitizers would watch, and the ci
# preset runs it already.
ctest --preset asan -j"$(($(nproc) + 2))" -E '^tst_buildscripts$'
