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
ctest --preset asan
