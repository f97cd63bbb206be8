#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The tavServer developers
# SPDX-License-Identifier: Apache-2.0
# Proves the Debian packages reproducible: the packages of this commit for ARCH (default: this
# machine's) built again in a fresh clone, in another folder and with the clock 45 days ahead
# (faketime), must be byte for byte the ones scripts/build-packages.sh made in build-packages/.
# Those must be this commit's, so the work tree must be clean. Lists what differs, file by file,
# when they are not. Installs what is missing.
set -euo pipefail
cd "$(dirname "$0")/.."
arch=${1:-$(dpkg --print-architecture)}

if [ -n "$(git status --porcelain --untracked-files=no)" ]; then
    echo "check-reproducible.sh: the work tree has changes; build-packages/ would not be this" \
        "commit's packages" >&2
    exit 2
fi
shopt -s nullglob
first=(build-packages/tav*_"$arch".deb)
if [ ${#first[@]} -eq 0 ]; then
    echo "check-reproducible.sh: no build-packages/tav*_$arch.deb (scripts/build-packages.sh $arch" \
        "builds them)" >&2
    exit 2
fi
scripts/install-deps.sh faketime

# Another folder, deeper than this one, so that no path of the first build fits it by chance.
again=$(mktemp -d /tmp/reproduce-XXXXXX)
trap 'rm -rf "$again"' EXIT
git clone -q --no-hardlinks . "$again/a/second/clone"
# The target libraries unpacked for a cross build are downloads, not sources: shared, not fetched
# again.
[ -d build-deps ] && cp -a build-deps "$again/a/second/clone/"
(cd "$again/a/second/clone" && faketime -f +45d scripts/build-packages.sh "$arch") \
    >"$again/build.log" 2>&1 || {
    tail -40 "$again/build.log" >&2
    echo "check-reproducible.sh: the second build failed" >&2
    exit 1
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
    for side in one two; do
        mkdir -p "$again/$side"
    done
    dpkg-deb -R "$deb" "$again/one/$(basename "$deb")"
    dpkg-deb -R "$other" "$again/two/$(basename "$deb")"
    (cd "$again" && diff -r "one/$(basename "$deb")" "two/$(basename "$deb")" >&2) || true
    diff <(dpkg-deb --contents "$deb") <(dpkg-deb --contents "$other") >&2 || true
done
exit $status
