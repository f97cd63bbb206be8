#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The tavServer developers
# SPDX-License-Identifier: Apache-2.0
# Benchmark of a rollout at scale: one tavSend pushes one package to COUNT instruments, each a
# tavServer in network and mount namespaces of its own, all joined by one bridge on this machine;
# --parallel 64. Prints a table: wall time, the sender's peak memory and CPU time, and the hosts
# that failed or were not started; once plainly, once with --canary 10 --max-failures 5% and one
# instrument in 50 refusing the package (its service started again under another identity, so it
# answers "Wrong instrument!"). Prints the machine's cores and load before and after. Needs root;
# everything it makes goes away with it.
#
# Usage: bench/rolloutbench.sh BUILD_DIR [COUNT] [PAYLOAD_KIB]   (defaults: 1000 instruments, 256 KiB)
set -euo pipefail

build=$(cd "${1:?usage: rolloutbench.sh BUILD_DIR [COUNT] [PAYLOAD_KIB]}" && pwd)
count=${2:-1000}
payloadKiB=${3:-256}

if [[ ${TAV_ROLLOUTBENCH_INSIDE:-} != 1 ]]; then
    # Its own network and mount namespaces: the bridge, the instruments and /run/netns vanish
    # with it, whatever way it ends.
    exec env TAV_ROLLOUTBENCH_INSIDE=1 unshare --net --mount --fork "$0" "$@"
fi

mount --make-rprivate /
mkdir -p /run/netns && mount -t tmpfs tmpfs /run/netns
work=$(mktemp -d)
mount -t tmpfs tmpfs "$work"
trap 'kill $(jobs -p) 2>/dev/null || true; wait 2>/dev/null || true' EXIT

server=$build/server/tavServer
send=$build/tools/tavSend/tavSend
updaterDir=$build/tests/updater-bin
# The bridge holds at most 1024 ports.
(( count <= 1000 )) || { echo "rolloutbench: at most 1000 instruments" >&2; exit 2; }

address() { echo "10.200.$(( $1 / 250 + 1 )).$(( $1 % 250 + 1 ))"; }

ip link set lo up
ip link add tavbr type bridge
ip addr add 10.200.0.1/16 dev tavbr
ip link set tavbr up
{
    for ((i = 0; i < count; i++)); do
        echo "netns add tavb$i"
        echo "link add tavv$i type veth peer name eth0 netns tavb$i"
        echo "link set tavv$i master tavbr up"
    done
} > "$work/links.batch"
ip -batch "$work/links.batch"
for ((i = 0; i < count; i++)); do
    printf 'link set lo up\naddr add %s/16 dev eth0\nlink set eth0 up\n' "$(address "$i")" \
        | ip -n "tavb$i" -batch -
done

# Each instrument: its own /tmp and identity file, the test updater, the service.
instrument='set -e
mount -t tmpfs tmpfs /tmp
mkdir -p /mnt/mmcblk0p1 && mount -t tmpfs tmpfs /mnt/mmcblk0p1
printf "%s\n" "$1" > /mnt/mmcblk0p1/instrument
cd /tmp
exec "$0" 2>/dev/null'
pids=()
start_instrument() { # INDEX IDENTITY
    PATH=$updaterDir:$PATH ip netns exec "tavb$1" sh -c "$instrument" "$server" "$2" &
    pids[$1]=$!
}
# Ready once every one of the instruments given listens.
wait_listening() { # INDEX...
    local tries listening i
    for ((tries = 0; tries < 600; tries++)); do
        listening=0
        for i in "$@"; do
            ip netns exec "tavb$i" ss -Hltn 'sport = :24812' 2>/dev/null | grep -q . \
                && listening=$((listening + 1))
        done
        (( listening == $# )) && return 0
        sleep 0.5
    done
    echo "rolloutbench: only $listening of $# instruments listen" >&2
    exit 1
}
all=()
for ((i = 0; i < count; i++)); do
    start_instrument "$i" A17
    all+=("$i")
done
hosts=()
for ((i = 0; i < count; i++)); do hosts+=("$(address "$i")"); done
wait_listening "${all[@]}"

head -c $((payloadKiB * 1024)) /dev/urandom > "$work/fw.bin"
printf '%s\n' "${hosts[@]}" > "$work/hosts"

# One run: wall time, peak memory and CPU of tavSend, from GNU time's format.
run() {
    local label=$1; shift
    local out="$work/run.json" times="$work/run.time"
    local started=$SECONDS
    /usr/bin/time -f '%e %M %U %S' -o "$times" env TMPDIR="$work" \
        "$send" push "$work/fw.bin" -i A17 --format json --parallel 64 --timeout 30 \
        --hosts "$work/hosts" "$@" > "$out" 2> "$work/run.err" || true
    grep '"type":"host"' "$out" | grep -v '"exit_code":0,' | grep -v '"not-started"' \
        | head -n 3 >&2 || true
    read -r wall peakKiB user system < <(tail -n 1 "$times")
    local summary
    summary=$(grep '"type":"summary"' "$out" || echo '{}')
    python3 - "$label" "$wall" "$peakKiB" "$user" "$system" "$summary" <<'PY'
import json, sys
label, wall, peak, user, system, summary = sys.argv[1:]
s = json.loads(summary)
print("| %s | %d | %.1f | %d | %.1f | %d | %d | %d | %s | %s |" % (
    label, s.get("hosts", 0), float(wall), int(peak) // 1024, float(user) + float(system),
    s.get("succeeded", 0), s.get("failed", 0), s.get("not_started", 0), s.get("ended"),
    s.get("exit_code")))
PY
}

machine() {
    echo "$(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)," \
        "$(( $(grep MemAvailable /proc/meminfo | tr -s ' ' | cut -d' ' -f2) / 1024 / 1024 )) GiB available"
}
echo "$count instruments, $payloadKiB KiB; before the runs: $(machine)"
echo
echo "| run | hosts | wall s | peak MiB | CPU s | took it | failed | not started | ended | exit |"
echo "|---|---:|---:|---:|---:|---:|---:|---:|---|---:|"
run "all $count, --parallel 64"
# One in 50 refuses the package: its service starts again under another identity.
refusing=()
for ((i = 49; i < count; i += 50)); do
    kill "${pids[$i]}"
    wait "${pids[$i]}" 2>/dev/null || true
    start_instrument "$i" B22
    refusing+=("$i")
done
(( ${#refusing[@]} == 0 )) || wait_listening "${refusing[@]}"
run "--canary 10 --max-failures 5%, 1 in 50 refusing" --canary 10 --max-failures 5%
echo
echo "after the runs: $(machine)"
