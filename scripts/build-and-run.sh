#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The tavServer developers
# SPDX-License-Identifier: Apache-2.0
# Installs what is missing, builds, and runs the service in the foreground (Ctrl-C stops it).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake --preset default
cmake --build --preset default --target tavServer tavSend
exec build/server/tavServer
