#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The tavServer developers
# SPDX-License-Identifier: Apache-2.0
# Builds the Debian packages tavserver and tavsend for each Debian architecture given (default:
# amd64 arm64 armhf) into build-packages/, e.g. build-packages/tavserver_1.0.0_arm64.deb, in place
# of that architecture's packages; the other architectures' stay. tavpush, the window, is built for
# amd64 and arm64, the machines a technician carries, not for the 32-bit instrument.
#
# Each architecture is packed from the one tree its tests run in, configured as Debian builds
# packages (Debian's flags, prefix /usr; CMakePresets.json): build-ci for this machine's, and the
# cross-built build-aarch64 and build-armhf, whose man pages come from build-ci. A tree is
# configured again (for the commit's date) and built first, which does nothing where the tests'
# run built it already. Installs what is missing.
#
# Nothing it makes goes wrong silently. Before building, it refuses a service that would inflate
# with another backend than its architecture's default (the build's TAV_INFLATE=auto) because that
# backend is missing; TAV_INFLATE=zlib or isal in the environment chooses one. A package whose
# Depends: lacks the package of a library its programs link (scripts/check-package-depends.sh) is
# not kept.
set -euo pipefail
cd "$(dirname "$0")/.."

architectures=("$@")
[ ${#architectures[@]} -eq 0 ] && architectures=(amd64 arm64 armhf)
inflate=${TAV_INFLATE:-auto}
case $inflate in
auto | isal | zlib) ;;
*)
    echo "build-packages.sh: TAV_INFLATE must be auto, isal or zlib, not $inflate" >&2
    exit 2
    ;;
esac
native=$(dpkg --print-architecture)
out=$PWD/build-packages

sudo=()
[ "$(id -u)" -ne 0 ] && sudo=(sudo)
# desktop-file-utils and appstream: tst_package validates the window's launcher and metadata in the
# packages made here, and the docs send its runner here first.
needed=(help2man scdoc dpkg-dev binutils desktop-file-utils appstream)
for arch in "${architectures[@]}"; do
    [ "$arch" = "$native" ] && continue
    if ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
        "${sudo[@]}" dpkg --add-architecture "$arch"
    fi
    needed+=("g++-$(dpkg-architecture -a"$arch" -qDEB_HOST_GNU_TYPE 2>/dev/null)" "libc6:$arch"
             "qtbase5-dev:$arch" "zlib1g-dev:$arch" "libssl-dev:$arch" "libsodium-dev:$arch"
             "libbsd-dev:$arch")
done
# The foreign tavSend is built without discovery: libkf5dnssd-dev is not Multi-Arch: same.
scripts/install-deps.sh "${needed[@]}"

# The preset of each architecture's tree.
preset() {
    case $1 in
    "$native") echo ci ;;
    arm64) echo aarch64 ;;
    armhf) echo armhf ;;
    *)
        echo "build-packages.sh: no build tree for $1 (CMakePresets.json has ci, aarch64, armhf)" >&2
        return 1
        ;;
    esac
}
tree() { echo "$PWD/build-$(preset "$1")"; }
multiarch() { dpkg-architecture -a"$1" -qDEB_HOST_MULTIARCH 2>/dev/null; }
cached() { sed -n "s/^$2:[A-Z]*=//p" "$1/CMakeCache.txt"; }

# Configured again each time: the changelog and the man pages take the date of the commit the tree
# is configured at. The backends are the architecture's defaults (auto), where the preset names
# ISA-L: the same binaries wherever ISA-L is found, and packages still where it is not.
configure() {
    cmake --preset "$(preset "$1")" -DTAV_INFLATE="$inflate" -DTAV_DEFLATE=auto
}

# The service's inflater: the architecture's default unless TAV_INFLATE chose one.
checkInflater() {
    local arch=$1 built preferred source
    built=$(cached "$(tree "$arch")" TAV_BUILT_INFLATE_BACKEND)
    preferred=$(cached "$(tree "$arch")" TAV_PREFERRED_INFLATE_BACKEND)
    if [ "$inflate" != auto ] || [ "$built" = "$preferred" ]; then
        return 0
    fi
    source="scripts/install-deps.sh installs it"
    [ "$arch" != "$native" ] && source="scripts/fetch-target-isal.sh $arch unpacks it"
    echo "build-packages.sh: the $arch service would inflate with $built, not with $preferred," \
        "its default, which this build does not find ($source); TAV_INFLATE=$built" \
        "scripts/build-packages.sh $arch builds it with $built on purpose" >&2
    return 1
}

# Target libraries unpacked into build-deps/ARCH (scripts/fetch-target-isal.sh: they cannot be
# installed beside this machine's own) belong to no installed package. dpkg-shlibdeps finds them
# through TAV_DEB_PRIVATE_LIB_DIRS, and the package each came from through the DEBIAN/shlibs and
# DEBIAN/symbols at the top of that tree, taken here from the packages named in its doc folders.
# Prints the folder, or nothing where there is none.
privateLibraries() {
    local arch=$1 tree=$PWD/build-deps/$1
    [ -d "$tree/usr/lib/$(multiarch "$arch")" ] || return 0
    if [ ! -d "$tree/DEBIAN" ]; then
        local work package deb file
        work=$(mktemp -d)
        # Root's apt downloads as _apt, sandboxed, where _apt may write (as fetch-target-isal.sh).
        [ "$(id -u)" -eq 0 ] && id _apt >/dev/null 2>&1 && chown _apt "$work"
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
    echo "$tree/usr/lib/$(multiarch "$arch")"
}

# Builds the architecture's packages in its tree, checks them, and only then puts them in place
# of the ones made before.
package() {
    local arch=$1 private=$2 made deb
    made=$(tree "$arch")/packages
    rm -rf "$made"
    (cd "$(tree "$arch")" && DEB_HOST_ARCH=$arch cpack -G DEB -B "$made" \
        ${private:+-D "CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS=$private"})
    scripts/check-package-depends.sh ${private:+--private "$private"} "$made"/*.deb
    rm -f "$out"/tavserver_*_"$arch".deb "$out"/tavsend_*_"$arch".deb "$out"/tavpush_*_"$arch".deb
    for deb in "$made"/*.deb; do
        mv "$deb" "$out/"
        built+=("$out/$(basename "$deb")")
    done
    rm -rf "$made"
}

wanted() {
    local arch
    for arch in "${architectures[@]}"; do
        [ "$arch" = "$1" ] && return 0
    done
    return 1
}

# Every tree is configured, and every service's inflater checked, before anything is built.
mkdir -p "$out"
declare -A privateDirs
for arch in "${architectures[@]}"; do
    preset "$arch" >/dev/null
done
configure "$native"
for arch in "${architectures[@]}"; do
    [ "$arch" = "$native" ] && continue
    if [ -x scripts/fetch-target-isal.sh ]; then
        scripts/fetch-target-isal.sh "$arch"
    fi
    privateDirs[$arch]=$(privateLibraries "$arch")
    configure "$arch"
done
for arch in "${architectures[@]}"; do
    checkInflater "$arch"
done

built=()
# The native tree is always built, for its man pages; packaged only when asked for.
cmake --build --preset "$(preset "$native")" -j2
wanted "$native" && package "$native" ""
for arch in "${architectures[@]}"; do
    [ "$arch" = "$native" ] && continue
    cmake --build --preset "$(preset "$arch")" -j2
    package "$arch" "${privateDirs[$arch]}"
done
ls -l "${built[@]}"
