#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The tavServer developers
# SPDX-License-Identifier: Apache-2.0
# Proves the Debian packages reproducible: the packages of this commit for each ARCH given
# (default: this machine's) built again in a fresh clone, in another folder, with the clock 45 days
# ahead (faketime) and without the compiler cache, must be byte for byte the ones
# scripts/build-packages.sh made in build-packages/ (with the cache, where it was used). Those must
# be this commit's, so the work tree must be clean. Lists what differs, member by member and file by
# file, when they are not. Installs what is missing.
set -euo pipefail
cd "$(dirname "$0")/.."
architectures=("$@")
[ ${#architectures[@]} -eq 0 ] && architectures=("$(dpkg --print-architecture)")

if [ -n "$(git status --porcelain --untracked-files=no)" ]; then
    echo "check-reproducible.sh: the work tree has changes; build-packages/ would not be this" \
        "commit's packages" >&2
    exit 2
fi
shopt -s nullglob
first=()
for arch in "${architectures[@]}"; do
    made=(build-packages/tav*_"$arch".deb)
    if [ ${#made[@]} -eq 0 ]; then
        echo "check-reproducible.sh: no build-packages/tav*_$arch.deb (scripts/build-packages.sh" \
            "$arch builds them)" >&2
        exit 2
    fi
    first+=("${made[@]}")
done
scripts/install-deps.sh faketime binutils file

# Another folder, deeper than this one, so that no path of the first build fits it by chance.
again=$(mktemp -d /tmp/reproduce-XXXXXX)
trap 'rm -rf "$again"' EXIT
git clone -q --no-hardlinks . "$again/a/second/clone"
# The target libraries unpacked for a cross build are downloads, not sources: shared, not fetched
# again.
[ -d build-deps ] && cp -a build-deps "$again/a/second/clone/"
# No compiler cache: a cached object from the first build would hide a path the compiler wrote.
(cd "$again/a/second/clone" && CCACHE_DISABLE=1 faketime -f +45d scripts/build-packages.sh "${architectures[@]}") \
    >"$again/build.log" 2>&1 || {
    tail -40 "$again/build.log" >&2
    echo "check-reproducible.sh: the second build failed" >&2
    exit 1
}

# Where two packages differ: which members of the ar archive, then the file lists with their
# modes, owners and times in archive order, then each file that differs in content (ELF files by
# their sections, so that a build path or a time shows where it is).
explain() {
    local one=$1 two=$2 work=$again/diff/$(basename "$1") side member file
    for side in one two; do
        mkdir -p "$work/$side/data"
        (cd "$work/$side" && ar x "$([ $side = one ] && echo "$one" || echo "$two")")
    done
    diff <(ar t "$one") <(ar t "$two") >&2 || true
    for member in $(ar t "$one"); do
        cmp -s "$work/one/$member" "$work/two/$member" && continue
        echo "  $member differs" >&2
        case $member in
        *.tar*)
            diff <(tar --full-time -tvf "$work/one/$member") \
                <(tar --full-time -tvf "$work/two/$member") | sed 's/^/    /' >&2 || true
            ;;
        esac
    done
    dpkg-deb -R "$one" "$work/one/data"
    dpkg-deb -R "$two" "$work/two/data"
    (cd "$work/one/data" && find . -type f) | sort | while read -r file; do
        cmp -s "$work/one/data/$file" "$work/two/data/$file" && continue
        echo "  content: ${file#.}" >&2
        if file -b "$work/one/data/$file" | grep -q '^ELF'; then
            diff <(readelf -Wx .note.gnu.build-id -p .rodata -p .comment "$work/one/data/$file" 2>/dev/null) \
                <(readelf -Wx .note.gnu.build-id -p .rodata -p .comment "$work/two/data/$file" 2>/dev/null) |
                head -20 | sed 's/^/    /' >&2 || true
        elif [[ $file == *.gz ]]; then
            diff <(zcat "$work/one/data/$file") <(zcat "$work/two/data/$file") | head -20 |
                sed 's/^/    /' >&2 || true
        else
            diff "$work/one/data/$file" "$work/two/data/$file" | head -20 | sed 's/^/    /' >&2 || true
        fi
    done
}

status=0
for deb in "${first[@]}"; do
    other=$again/a/second/clone/$deb
    if cmp -s "$deb" "$other"; then
        echo "same: $(basename "$deb")"
        continue
    fi
    status=1
    echo "DIFFERENT: $(basename "$deb")" >&2
    explain "$PWD/$deb" "$other"
done
exit $status
