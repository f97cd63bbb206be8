#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The tavServer developers
# SPDX-License-Identifier: Apache-2.0
# Installs, with apt-get, the Debian 12 packages that building and testing need and that this
# machine lacks; installs nothing when all are there. Extra package names may be given.
set -euo pipefail

packages=(cmake ninja-build g++ pkg-config qtbase5-dev zlib1g-dev libisal-dev libssl-dev libsodium-dev
          libbsd-dev openssl libsystemd-dev systemd iproute2 help2man scdoc libkf5dnssd-dev avahi-daemon
          dbus-daemon libnss-mdns nftables bash-completion "$@")

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$package")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -ne 0 ] && sudo=(sudo)
echo "Installing: ${missing[*]}"
"${sudo[@]}" apt-get -o DPkg::Lock::Timeout=600 update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}"
