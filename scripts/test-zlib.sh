#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The tavServer developers
# SPDX-License-Identifier: Apache-2.0
# The fallback build, where zlib inflates instead of ISA-L: builds it with warnings as errors and
# runs the tests that tell the two builds apart, the package reader against the in-memory decode,
# the service end to end, and the compressor, whose ISA-L levels zlib makes here.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake --preset zlib
cmake --build --preset zlib --target tst_packagereader tst_service tst_paralleldeflater \
    tst_packagewriter
# Side by side, as scripts/build-and-test.sh runs them.
ctest --preset zlib -j"$(($(nproc) + 2))" -R '^(tst_packagereader|tst_service|tst_paralleldeflater|tst_packagewriter)$'
