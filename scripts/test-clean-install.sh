#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The tavServer developers
# SPDX-License-Identifier: Apache-2.0
# The packages as an integrator meets them on a clean Debian: a minbase Debian 12 root file system
# for ARCH (arm64, armhf or amd64) made with debootstrap from the mirror this machine's apt uses,
# emulated where ARCH is foreign; tavserver and tavsend from build-packages/ installed into it with
# apt-get, which fetches what they depend on; the installed service started in namespaces of its
# own as its unit starts it, then pushed to by the installed tavSend, once for this instrument and
# once for another; tavServerBench --size 8; both packages purged with what they brought in. Fails
# when a step fails or when the purge leaves something behind, and lists what it left.
#
# The emulator is registered in a binfmt_misc of a user namespace of the script's own (Linux 6.7
# and later), which maps every id to itself: nothing of it is seen outside. Needs root and the
# Debian archive; installs what is missing. Takes a few minutes (ARM: most of it emulated
# dpkg). The root file system is made in build-clean-install/ARCH and removed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."

usage="usage: scripts/test-clean-install.sh [--fresh] ARCH (a Debian architecture: arm64, armhf, amd64)"
inside=0
case ${1:-} in
--inside)
    inside=1
    shift
    ;;
--fresh)
    export TAV_CLEAN_ROOT_FRESH=1
    shift
    ;;
esac
arch=${1:?$usage}
root=$PWD/build-clean-install/$arch
suite=bookworm
instrument=B22

step() { echo "== $*"; }
fail() {
    echo "test-clean-install.sh: $*" >&2
    exit 1
}

# Runs the command as root of a new user namespace that maps every user and group to itself,
# with mount, PID and (with --net) network namespaces of its own.
inNamespaces() {
    local go pid net=()
    if [ "$1" = --net ]; then
        net=(--net)
        shift
    fi
    go=$(mktemp -u /tmp/clean-install-go-XXXXXX)
    mkfifo "$go"
    unshare --user --mount --propagation private "${net[@]}" -- \
        bash -c 'read -r _ <"$0"; exec "$@"' "$go" "$@" &
    pid=$!
    # The map is written from outside, as newuidmap would, once the namespace exists.
    until [ "$(readlink "/proc/$pid/ns/user")" != "$(readlink /proc/self/ns/user)" ]; do
        sleep 0.05
    done
    echo "0 0 4294967295" >"/proc/$pid/uid_map"
    echo "0 0 4294967295" >"/proc/$pid/gid_map"
    echo go >"$go"
    rm -f "$go"
    wait "$pid"
}

# Inside the namespaces: the emulator for ARCH's binaries, a chroot into the root file system with
# its own /proc.
emulate() {
    local conf
    mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc
    case $arch in
    arm64) conf=/usr/lib/binfmt.d/qemu-aarch64.conf ;;
    armhf) conf=/usr/lib/binfmt.d/qemu-arm.conf ;;
    *) return 0 ;;
    esac
    [ "$arch" = "$(dpkg --print-architecture)" ] && return 0
    # F: the emulator is opened now, so that it runs inside the chroot too.
    printf '%s' "$(cat "$conf")" >/proc/sys/fs/binfmt_misc/register
}
target() {
    unshare --pid --fork --mount-proc="$root/proc" chroot "$root" env -i \
        PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
        DEBIAN_FRONTEND=noninteractive LC_ALL=C.UTF-8 "$@"
}

# What the purge must not leave: every path but the records and caches of dpkg and apt, logs and
# scratch space.
listFiles() {
    (cd "$root" && find . -xdev \( -path ./proc -o -path ./tmp -o -path ./var/lib/dpkg \
        -o -path ./var/lib/apt -o -path ./var/cache -o -path ./var/log -o -path ./run \
        -o -path ./root \) -prune -o -print | sort)
}

serveAndPush() {
    local workingDirectory server payload=/root/firmware.bin i
    workingDirectory=$(sed -n 's/^WorkingDirectory=//p' "$root/lib/systemd/system/tavserver.service")
    [ -d "$root$workingDirectory" ] || fail "the unit's WorkingDirectory $workingDirectory is missing"
    ip link set lo up
    # As the unit starts it: no arguments, in its working directory.
    unshare --pid --fork --kill-child --mount-proc="$root/proc" chroot "$root" \
        env -i PATH=/usr/local/bin:/usr/bin:/bin sh -c "cd '$workingDirectory' && exec /usr/bin/tavServer" 2>"$root/tmp/service.log" &
    server=$!
    for i in $(seq 1800); do
        grep -qiE ':60EC [0-9A-F]+:0000 0A' /proc/net/tcp /proc/net/tcp6 2>/dev/null && break
        kill -0 "$server" 2>/dev/null || fail "the service ended: $(cat "$root/tmp/service.log")"
        sleep 0.1
    done
    grep -qiE ':60EC [0-9A-F]+:0000 0A' /proc/net/tcp /proc/net/tcp6 || fail "the service does not listen"

    step "push for this instrument ($instrument)"
    target tavSend push "$payload" 127.0.0.1 --instrument "$instrument" | tee "$root/tmp/right.out"
    grep -q 'OK!' "$root/tmp/right.out" || fail "no OK! for this instrument"
    for i in $(seq 600); do
        [ -f "$root/tmp/updated" ] && break
        sleep 0.1
    done
    cmp "$root$payload" "$root/tmp/updated" || fail "the updater did not find the payload staged"

    step "push for another instrument (X99)"
    local code=0
    target tavSend push "$payload" 127.0.0.1 --instrument X99 >"$root/tmp/wrong.out" 2>&1 || code=$?
    cat "$root/tmp/wrong.out"
    [ "$code" -eq 10 ] || fail "a package for another instrument: exit code $code, not 10"
    grep -q 'Wrong instrument!' "$root/tmp/wrong.out" || fail "no Wrong instrument!"

    # The service is the first process of its PID namespace, where a signal it has no handler
    # for is ignored, and unshare ignores SIGTERM while it waits: SIGKILL ends unshare, and
    # --kill-child the namespace with it.
    kill -KILL "$server"
    wait "$server" 2>/dev/null || true
}

if [ "$inside" = 1 ]; then
    stage=$2
    emulate
    case $stage in
    second-stage)
        # As in a container: device nodes cannot be made in a user namespace, and the first
        # stage made them already.
        target container=lxc /debootstrap/debootstrap --second-stage
        ;;
    install)
        target apt-get -q update
        target apt-get install -y -q --no-install-recommends /tmp/debs/tavserver.deb \
            /tmp/debs/tavsend.deb
        ;;
    serve)
        serveAndPush
        step "tavServerBench --size 8"
        target tavServerBench --size 8
        ;;
    purge)
        target apt-get purge -y -q --autoremove tavserver tavsend
        ;;
    esac
    exit 0
fi

case $arch in
amd64 | arm64 | armhf) ;;
*) fail "$usage" ;;
esac
[ "$(id -u)" -eq 0 ] || fail "needs root (debootstrap, namespaces)"
shopt -s nullglob
server=(build-packages/tavserver_*_"$arch".deb)
send=(build-packages/tavsend_*_"$arch".deb)
[ ${#server[@]} -eq 1 ] && [ ${#send[@]} -eq 1 ] ||
    fail "needs one tavserver and one tavsend package for $arch in build-packages/ (scripts/build-packages.sh $arch builds them)"
needed=(debootstrap debian-archive-keyring)
[ "$arch" != "$(dpkg --print-architecture)" ] && needed+=(qemu-user-static)
scripts/install-deps.sh "${needed[@]}"

# The mirror this machine's apt takes Debian 12 from.
mirror=$(sed -n '/^URIs:/{s/^URIs: *//;s/ .*//;p;q}' /etc/apt/sources.list.d/debian.sources 2>/dev/null || true)
if [ -z "$mirror" ]; then
    mirror=$(awk -v s="$suite" '$1 == "deb" && $3 == s { print $2; exit }' /etc/apt/sources.list 2>/dev/null || true)
fi
[ -n "$mirror" ] || fail "no Debian $suite mirror in this machine's apt sources"

started=$SECONDS
rm -rf "$root"
mkdir -p "$root"
trap 'rm -rf "$root"' EXIT
# The clean root file system, as debootstrap left it, is kept for the next run for a week (most of
# its time is emulated dpkg); --fresh, or TAV_CLEAN_ROOT_FRESH=1, makes it anew.
cache=$PWD/build-deps/clean-root-$arch.tar
if [ "${TAV_CLEAN_ROOT_FRESH:-0}" = 1 ] || [ -z "$(find "$cache" -mtime -7 2>/dev/null)" ]; then
    step "debootstrap --variant=minbase $suite for $arch from $mirror"
    debootstrap --foreign --variant=minbase --arch="$arch" "$suite" "$root" "$mirror" \
        >"$root.log" 2>&1 || {
        tail -20 "$root.log" >&2
        fail "debootstrap failed"
    }
    inNamespaces "$0" --inside "$arch" second-stage >>"$root.log" 2>&1 || {
        tail -20 "$root.log" >&2
        fail "debootstrap's second stage failed"
    }
    rm -f "$root.log"
    mkdir -p "$(dirname "$cache")"
    tar -C "$root" --numeric-owner -cf "$cache.new" . && mv "$cache.new" "$cache"
else
    step "the clean $suite for $arch that debootstrap made on $(date -r "$cache" +%F)"
    tar -C "$root" --numeric-owner -xpf "$cache"
fi
echo "   $((SECONDS - started)) s"

cp /etc/resolv.conf "$root/etc/resolv.conf"
listFiles >"$root/tmp/before"
step "apt-get install ./$(basename "${server[0]}") ./$(basename "${send[0]}")"
mkdir -p "$root/tmp/debs"
cp "${server[0]}" "$root/tmp/debs/tavserver.deb"
cp "${send[0]}" "$root/tmp/debs/tavsend.deb"
inNamespaces "$0" --inside "$arch" install
echo "   $((SECONDS - started)) s"

# The instrument: its identity, and an updater that keeps what it found staged.
mkdir -p "$root/mnt/mmcblk0p1"
printf '%s\n' "$instrument" >"$root/mnt/mmcblk0p1/instrument"
cat >"$root/usr/local/bin/tavUpdater" <<'EOF'
#!/bin/sh
cp /tmp/xTavServer /tmp/updated
EOF
chmod 755 "$root/usr/local/bin/tavUpdater"
head -c 3000000 /dev/urandom >"$root/root/firmware.bin"
inNamespaces --net "$0" --inside "$arch" serve
rm -f "$root/usr/local/bin/tavUpdater" "$root/mnt/mmcblk0p1/instrument"
rmdir "$root/mnt/mmcblk0p1"
echo "   $((SECONDS - started)) s"

step "apt-get purge --autoremove tavserver tavsend"
inNamespaces "$0" --inside "$arch" purge
listFiles >"$root/tmp/after"
left=$(comm -13 "$root/tmp/before" "$root/tmp/after")
gone=$(comm -23 "$root/tmp/before" "$root/tmp/after")
echo "   $((SECONDS - started)) s"
if [ -n "$gone" ]; then
    echo "Gone since before the install:"
    sed 's/^\./  /' <<<"$gone"
fi
if [ -n "$left" ]; then
    echo "Left after the purge:" >&2
    sed 's/^\./  /' <<<"$left" >&2
    fail "the purge left files behind"
fi
echo "Left after the purge: nothing. Clean install of $arch: passed in $((SECONDS - started)) s"
