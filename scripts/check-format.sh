#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The tavServer developers
# SPDX-License-Identifier: Apache-2.0
# Fails when clang-format would change any C++ source of the project.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh clang-format
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror
