#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The tavServer developers
# SPDX-License-Identifier: Apache-2.0
# Builds the Debian packages tavserver and tavsend for each Debian architecture given (default:
# amd64 arm64 armhf) into build-packages/, e.g. build-packages/tavserver_1.0.0_arm64.deb. Foreign
# architectures are cross-built with the toolchain file cmake/<multiarch triplet>.cmake and
# Debian's cross compiler; their man pages come from the native build. Installs what is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

architectures=("$@")
[ ${#architectures[@]} -eq 0 ] && architectures=(amd64 arm64 armhf)
native=$(dpkg --print-architecture)
out=$PWD/build-packages

sudo=()
[ "$(id -u)" -ne 0 ] && sudo=(sudo)
needed=(help2man scdoc dpkg-dev)
for arch in "${architectures[@]}"; do
    [ "$arch" = "$native" ] && continue
    if ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
        "${sudo[@]}" dpkg --add-architecture "$arch"
    fi
    needed+=("g++-$(dpkg-architecture -a"$arch" -qDEB_HOST_GNU_TYPE 2>/dev/null)" "libc6:$arch"
             "qtbase5-dev:$arch" "zlib1g-dev:$arch" "libssl-dev:$arch" "libsodium-dev:$arch" "libbsd-dev:$arch" "libsystemd-dev:$arch")
done
# The foreign tavSend is built without discovery: libkf5dnssd-dev is not Multi-Arch: same.
scripts/install-deps.sh "${needed[@]}"

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
unitDir=$(pkg-config --variable=systemdsystemunitdir systemd 2>/dev/null || true)
build() {
    local arch=$1
    shift
    local tree=$out/build-$arch
    # Debian's hardening (all of it, immediate binding too) and optimisation flags for that
    # architecture; no CMake build type adds its own on top.
    export DEB_BUILD_MAINT_OPTIONS=hardening=+all
    local cxxflags ldflags
    cxxflags="$(DEB_HOST_ARCH=$arch dpkg-buildflags --get CPPFLAGS 2>/dev/null) \
$(DEB_HOST_ARCH=$arch dpkg-buildflags --get CXXFLAGS 2>/dev/null)"
    ldflags=$(DEB_HOST_ARCH=$arch dpkg-buildflags --get LDFLAGS 2>/dev/null)
    CXXFLAGS=$cxxflags LDFLAGS=$ldflags cmake -S . -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=None \
        -DBUILD_TESTING=OFF -DTAV_WERROR=ON \
        -DCMAKE_INSTALL_PREFIX=/usr \
        -DTAV_SYSTEMD_UNIT_DIR="${unitDir:-/lib/systemd/system}" -DTAV_DEB_PACKAGES=ON \
        "${launcher[@]}" "$@"
    cmake --build "$tree" -j2
    # dpkg-shlibdeps looks for the libraries of the architecture named here.
    (cd "$tree" && DEB_HOST_ARCH=$arch cpack -G DEB -B "$out")
}

# Target libraries unpacked into build-deps/ARCH (scripts/fetch-target-isal.sh: they cannot be
# installed beside this machine's own) belong to no installed package. dpkg-shlibdeps finds them
# through TAV_DEB_PRIVATE_LIB_DIRS, and the package each came from through the DEBIAN/shlibs and
# DEBIAN/symbols at the top of that tree, taken here from the packages named in its doc folders.
privateLibraries() {
    local arch=$1 tree=$PWD/build-deps/$1 multiarch
    multiarch=$(dpkg-architecture -a"$arch" -qDEB_HOST_MULTIARCH 2>/dev/null)
    [ -d "$tree/usr/lib/$multiarch" ] || return 0
    if [ ! -d "$tree/DEBIAN" ]; then
        local work package deb file
        work=$(mktemp -d)
        for package in "$tree"/usr/share/doc/*/; do
            package=$(basename "$package")
            (cd "$work" && apt-get download -qq "$package:$arch" 2>/dev/null)
        done
        mkdir -p "$work/DEBIAN"
        for deb in "$work"/*.deb; do
            dpkg-deb -e "$deb" "$work/control"
            for file in shlibs symbols; do
                if [ -f "$work/control/$file" ]; then
                    cat "$work/control/$file" >>"$work/DEBIAN/$file"
                fi
            done
            rm -rf "$work/control"
        done
        mv "$work/DEBIAN" "$tree/DEBIAN"
        rm -rf "$work"
    fi
    echo "-DTAV_DEB_PRIVATE_LIB_DIRS=$tree/usr/lib/$multiarch"
}

mkdir -p "$out"
rm -f "$out"/*.deb
build "$native"
for arch in "${architectures[@]}"; do
    [ "$arch" = "$native" ] && continue
    if [ -x scripts/fetch-target-isal.sh ]; then
        scripts/fetch-target-isal.sh "$arch"
    fi
    private=$(privateLibraries "$arch")
    build "$arch" ${private:+"$private"} \
        -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/$(dpkg-architecture -a"$arch" -qDEB_HOST_MULTIARCH 2>/dev/null).cmake" \
        -DTAV_PREBUILT_MAN_DIR="$out/build-$native/packaging/man"
done
# Only the packages asked for stay: the native build is always made, for its man pages.
for package in "$out"/*.deb; do
    keep=0
    for arch in "${architectures[@]}"; do
        [[ $package == *_"$arch".deb ]] && keep=1
    done
    [ $keep -eq 1 ] || rm -f "$package"
done
rm -rf "$out/_CPack_Packages"
ls -l "$out"/*.deb
