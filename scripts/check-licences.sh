#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The tavServer developers
# SPDX-License-Identifier: Apache-2.0
# Every file of the tree says its licence and copyright (the REUSE layout): `reuse lint` must be
# clean. A new file needs the two SPDX lines at its top, or, if it cannot carry a comment, a line
# in .reuse/dep5.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh reuse
reuse lint
