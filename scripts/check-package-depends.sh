#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The tavServer developers
# SPDX-License-Identifier: Apache-2.0
# Fails when a Debian package's Depends: lacks the package of a shared library that one of its
# programs links. CPack runs dpkg-shlibdeps with --ignore-missing-info, which leaves out, without a
# word, a library that no installed package owns (a target's ISA-L unpacked into build-deps/, say),
# so an instrument installed from the package would lack it. Here every NEEDED entry of every ELF
# file in the package (objdump -p) is looked for in the package's architecture's library folders
# and its package asked of dpkg; a library no installed package owns is looked for in the folders
# given with --private, and its package read from the DEBIAN/shlibs at the top of that tree, as
# dpkg-shlibdeps reads it.
# Usage: scripts/check-package-depends.sh [--private FOLDER]... PACKAGE.deb...
set -euo pipefail

usage() {
    echo "usage: scripts/check-package-depends.sh [--private FOLDER]... PACKAGE.deb..." >&2
    exit 2
}
private=()
while [ $# -gt 0 ]; do
    case $1 in
    --private)
        [ $# -ge 2 ] || usage
        private+=("$2")
        shift 2
        ;;
    -*) usage ;;
    *) break ;;
    esac
done
[ $# -gt 0 ] || usage

# The package that the DEBIAN/shlibs above a private folder names for the library, if any.
privateOwner() {
    local soname=$1 folder top
    for folder in "${private[@]}"; do
        [ -e "$folder/$soname" ] || continue
        top=$folder
        while [ "$top" != / ] && [ ! -f "$top/DEBIAN/shlibs" ]; do
            top=$(dirname "$top")
        done
        [ -f "$top/DEBIAN/shlibs" ] || continue
        # Lines are [type:] library version dependencies; libisal 2 is libisal.so.2.
        awk -v soname="$soname" '{
                if ($1 ~ /:$/) { $1 = ""; $0 = $0 }
                if ($1 ".so." $2 == soname || $1 "-" $2 ".so" == soname) { print $3; exit }
            }' "$top/DEBIAN/shlibs"
        return 0
    done
}

# The installed packages that own the libraries where the loader finds them, one "path package"
# line each, asked of dpkg at once (each question reads its whole database). With /lib a link to
# /usr/lib, dpkg knows each library by one of the two paths only.
installedOwners() {
    local multiarch=$1 soname folder paths=()
    shift
    for soname in "$@"; do
        for folder in "/lib/$multiarch" "/usr/lib/$multiarch" /lib /usr/lib; do
            [ -e "$folder/$soname" ] && paths+=("$folder/$soname")
        done
    done
    [ ${#paths[@]} -gt 0 ] || return 0
    # "libc6:amd64: /lib/x86_64-linux-gnu/libc.so.6", or several owners before the colon.
    { dpkg-query -S "${paths[@]}" 2>/dev/null || true; } | grep -v '^diversion' |
        awk -F': ' '{ owner = $1; sub(/,.*/, "", owner); sub(/:.*/, "", owner); print $NF, owner }'
}

failures=0
for deb in "$@"; do
    architecture=$(dpkg-deb --field "$deb" Architecture)
    multiarch=$(dpkg-architecture -a"$architecture" -qDEB_HOST_MULTIARCH 2>/dev/null)
    # Every package an alternative of Pre-Depends: or Depends: names, without versions.
    depends=$(dpkg-deb --field "$deb" Pre-Depends Depends | sed 's/^[A-Za-z-]*: //' |
        tr ',|' '\n\n' | sed 's/^ *//; s/[ :(].*//' | sort -u)
    contents=$(mktemp -d)
    dpkg-deb -x "$deb" "$contents"
    declare -A needed=()
    while IFS= read -r -d '' file; do
        [ "$(head -c 4 "$file" | od -An -tx1 | tr -d ' ')" = 7f454c46 ] || continue
        for soname in $(objdump -p "$file" | awk '$1 == "NEEDED" { print $2 }'); do
            [ -n "$(find "$contents" -name "$soname" -print -quit)" ] ||
                needed[$soname]+="/${file#"$contents"/} "
        done
    done < <(find "$contents" -type f -print0)
    rm -rf "$contents"
    owners=$(installedOwners "$multiarch" "${!needed[@]}")
    for soname in "${!needed[@]}"; do
        owner=$(awk -v soname="$soname" '{ n = split($1, p, "/") } p[n] == soname { print $2; exit }' \
            <<<"$owners")
        [ -n "$owner" ] || owner=$(privateOwner "$soname")
        for file in ${needed[$soname]}; do
            if [ -z "$owner" ]; then
                echo "$(basename "$deb"): $file links $soname, which no installed" \
                    "$architecture package owns and no DEBIAN/shlibs of a --private folder names" >&2
                failures=$((failures + 1))
            elif ! grep -qxF "$owner" <<<"$depends"; then
                echo "$(basename "$deb"): $file links $soname, from $owner," \
                    "but Depends: lacks $owner" >&2
                failures=$((failures + 1))
            fi
        done
    done
    unset needed
done
[ $failures -eq 0 ]
