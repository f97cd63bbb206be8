#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The tavServer developers
# SPDX-License-Identifier: Apache-2.0
# Installs, with apt-get, the Debian 12 packages that building and testing need and that this
# machine lacks; installs nothing when all are there. Extra package names may be given, with an
# architecture (libc6:arm64) or without one: then this machine's own is meant.
set -euo pipefail

packages=(cmake ninja-build g++ pkg-config qtbase5-dev zlib1g-dev libisal-dev libssl-dev libsodium-dev
          libbsd-dev openssl systemd iproute2 help2man scdoc libkf5dnssd-dev avahi-daemon
          dbus-daemon libnss-mdns nftables bash-completion ansible-core "$@")
native=$(dpkg --print-architecture)

installed() {
    dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'
}

missing=()
for package in "${packages[@]}"; do
    if [[ $package == *:* ]]; then
        installed "$package" || missing+=("$package")
    # Asked without an architecture, dpkg answers for a foreign one where only that is installed
    # (libisal-dev:armhf, say); packages for every architecture are installed as :all.
    elif ! installed "$package:$native" && ! installed "$package:all"; then
        missing+=("$package:$native")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -ne 0 ] && sudo=(sudo)
echo "Installing: ${missing[*]}"
"${sudo[@]}" apt-get -o DPkg::Lock::Timeout=600 update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}"
