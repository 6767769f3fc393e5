#!/bin/bash
# check-fresh-debian.sh [RELEASE...]
# Proves the README's two commands on fresh minimal Debian systems: for each
# release (default: bookworm trixie, Debian 12 and 13) and for each command,
# a root made by debootstrap (minbase, plus git and ca-certificates, as a new
# user starts), the project's tracked files copied into /root/morvek, and the
# command run there exactly as the README writes it, as root, with no LANG,
# no terminal and no display. Each command gets a root of its own, so neither
# leans on what the other installed. Fails when any command fails, or when
# one changed anything in root's HOME.
#
# Must run as root on Debian (it installs debootstrap if missing). Starts no
# service outside the roots: installs inside them are told not to start any
# (policy-rc.d), and every process left inside a root is stopped by its root
# afterwards. The mounts live in a mount namespace of their own, unmounted
# on every exit, and gone with the namespace even if this script is killed.
#
#   MORVEK_FRESH_CACHE  where pristine roots are kept between runs (default
#                       /var/cache/morvek-fresh); one older than a week is
#                       made anew. Each run starts from a copy.
#   MORVEK_FRESH_JOBS   roots run at once (default: one per 4 cores, at
#                       least 2: one installs while the other builds)
#   MORVEK_FRESH_KEEP=1 keep the roots after the run (to look into a failure)
# Logs: build-fresh/RELEASE-COMMAND.log in the project.
set -eu -o pipefail

project=$(cd "$(dirname "$0")/.." && pwd)
releases=${*:-bookworm trixie}
cache=${MORVEK_FRESH_CACHE:-/var/cache/morvek-fresh}
logs=$project/build-fresh
cores=$(nproc 2>/dev/null || echo 2)
jobs=${MORVEK_FRESH_JOBS:-$((cores / 4 > 2 ? cores / 4 : 2))}
path=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin

if [ "$(id -u)" -ne 0 ]; then
    echo "check-fresh-debian: must run as root (debootstrap, chroot, mounts)" >&2
    exit 2
fi

# The mirror this machine's apt uses, else Debian's own.
mirror() {
    m=$(sed -n 's/^URIs: *\([^ ]*debian\/*\)$/\1/p' /etc/apt/sources.list.d/*.sources 2>/dev/null |
        head -n 1)
    [ -n "$m" ] || m=$(sed -n 's/^deb  *\(http[^ ]*debian\/*\) .*/\1/p' /etc/apt/sources.list \
        2>/dev/null | head -n 1)
    echo "${m:-http://deb.debian.org/debian}"
}

# pristine RELEASE: prints the path of an up-to-date tarball of a fresh root.
pristine() {
    tarball=$cache/$1.tar
    if [ -z "$(find "$tarball" -mtime -7 2>/dev/null)" ]; then
        new=$(mktemp -d "$cache/$1.new.XXXXXX")
        if ! debootstrap --variant=minbase --include=git,ca-certificates "$1" "$new" "$(mirror)" \
            >"$logs/$1-debootstrap.log" 2>&1; then
            tail -n 20 "$logs/$1-debootstrap.log" >&2
            rm -rf "$new"
            return 1
        fi
        rm -rf "$new/var/cache/apt/archives"/*.deb
        tar -C "$new" -cf "$tarball.part" . && mv "$tarball.part" "$tarball"
        rm -rf "$new"
    fi
    echo "$tarball"
}

# Every process whose root is ROOT, ended (SIGTERM, then SIGKILL).
stop_inside() {
    for signal in TERM TERM KILL KILL; do
        pids=
        for p in /proc/[0-9]*; do
            [ "$(readlink "$p/root" 2>/dev/null)" = "$1" ] && pids="$pids ${p#/proc/}"
        done
        [ -n "$pids" ] || return 0
        # shellcheck disable=SC2086 # one pid per word
        kill -s "$signal" $pids 2>/dev/null || true
        sleep 1
    done
}

# What root's HOME holds, but for the project itself, and for .ssh, which
# Debian 13's systemd makes there (tmpfiles.d/provision.conf) as it is
# installed.
home_listing() {
    (cd "$1/root" && find . -mindepth 1 \( -path ./morvek -o -path ./.ssh \) -prune -o \
        -printf '%p %y %m %s %T@\n' | sort)
}

# inside ROOT LOG COMMAND: runs COMMAND in the project inside ROOT (in this
# process's mount namespace), with root's HOME checked before and after.
inside() {
    root=$1 log=$2 command=$3
    # The root made a mount of its own, so that the mount table inside lists
    # the file system "/" is on: a file on an unlisted mount is not trusted.
    mount --bind "$root" "$root"
    for m in proc sys dev dev/pts dev/shm; do
        mkdir -p "$root/$m"
        mount --bind "/$m" "$root/$m"
    done
    trap 'set +e; trap "" TERM INT HUP; stop_inside "$root"; for m in dev/shm dev/pts dev sys proc; do umount "$root/$m" 2>/dev/null || umount -l "$root/$m"; done; umount "$root" 2>/dev/null || umount -l "$root"' EXIT
    trap 'exit 143' TERM INT HUP
    home_listing "$root" >"$root.home-before"
    status=0
    chroot "$root" /usr/bin/env -i HOME=/root PATH=$path \
        sh -c "cd /root/morvek && $command" </dev/null >"$log" 2>&1 &
    wait $! || status=$?
    stop_inside "$root"
    home_listing "$root" >"$root.home-after"
    if ! diff "$root.home-before" "$root.home-after" >"$root.home-diff"; then
        echo "--- $command changed root's HOME:" >>"$log"
        cat "$root.home-diff" >>"$log"
        [ "$status" -ne 0 ] || status=90
    fi
    return "$status"
}

# forget ROOT: removes a root made for one run, unless asked to keep it.
forget() {
    [ "${MORVEK_FRESH_KEEP:-0}" = 1 ] || rm -rf "$1" "$1.home-before" "$1.home-after" "$1.home-diff"
}

# one RELEASE NAME COMMAND: a fresh root of RELEASE, COMMAND run inside it.
one() {
    release=$1 name=$2 command=$3
    log=$logs/$release-$name.log
    tarball=$(pristine "$release") || { echo "$release: debootstrap failed" >"$log"; return 1; }
    root=$(mktemp -d "$cache/$release-$name.XXXXXX")
    # However this run ends, nothing is left running in the root, and the
    # root goes. Its mounts exist only in the namespace of the run inside,
    # so removing it from here cannot reach the machine's /proc, /sys or /dev.
    inner=
    trap 'set +e; trap "" TERM INT HUP; stop_inside "$root"; [ -z "$inner" ] || { kill "$inner"; wait "$inner"; } 2>/dev/null
          forget "$root"' EXIT
    trap 'exit 143' TERM INT HUP
    tar -C "$root" -xf "$tarball"
    # "/" as debootstrap leaves it (mktemp made the folder private).
    chmod 755 "$root"
    # Installs start no service; the root resolves names as this machine does.
    printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
    chmod 755 "$root/usr/sbin/policy-rc.d"
    cp /etc/resolv.conf "$root/etc/resolv.conf"
    mkdir -p "$root/root/morvek"
    # The work tree's tracked files, as a clone of it has them.
    git -C "$project" ls-files -z --cached |
        tar -C "$project" --null --no-recursion --ignore-failed-read -T - -cf - |
        tar -C "$root/root/morvek" -xf -
    start=$(date +%s)
    status=0
    # In the background, so that a signal to this run is handled at once
    # (bash runs traps only between foreground commands).
    unshare --mount --propagation private bash "$0" --inside "$root" "$log" "$command" &
    inner=$!
    wait "$inner" || status=$?
    inner=
    seconds=$(($(date +%s) - start))
    {
        echo "$release: $command: $(if [ $status -eq 0 ]; then echo passed; else echo "FAILED ($status)"; fi) in $((seconds / 60)) min $((seconds % 60)) s"
        grep -E 'tests passed|tests failed out of|^run-player:|^recorded|^rms|^with sound' "$log" || true
    } >"$log.summary"
    if [ "$status" -ne 0 ]; then
        echo "--- last lines of $log" >>"$log.summary"
        tail -n 60 "$log" >>"$log.summary"
    fi
    return "$status"
}

# Re-entered inside the mount namespace.
if [ "${1:-}" = "--inside" ]; then
    inside "$2" "$3" "$4"
    exit
fi

command -v debootstrap >/dev/null || {
    apt-get update -q >/dev/null
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends debootstrap >/dev/null
}
mkdir -p "$cache" "$logs"
rm -f "$logs"/*.log "$logs"/*.summary

# The README's two commands, as written there.
commands=$(sed -n 's/^\(\.\/scripts\/[a-z-]*\.sh\) .*/\1/p' "$project/README.md" | head -n 2)
[ "$(echo "$commands" | wc -l)" -eq 2 ] || { echo "check-fresh-debian: README commands not found" >&2; exit 2; }

# Pristine roots first, one per release, in parallel: the runs share them.
for release in $releases; do pristine "$release" >/dev/null & done
wait

# Stopped, it stops the runs under way, which clear up after themselves.
trap 'exit 143' TERM INT HUP
trap 'set +e; trap "" TERM INT HUP; kill $(jobs -p) 2>/dev/null; wait' EXIT

started=$(date +%s)
passed=0
failed=0
for release in $releases; do
    for command in $commands; do
        name=$(basename "$command" .sh)
        while [ "$(jobs -pr | wc -l)" -ge "$jobs" ]; do
            wait -n 2>/dev/null || true
        done
        one "$release" "$name" "$command" &
    done
done
wait
for release in $releases; do
    for command in $commands; do
        summary=$logs/$release-$(basename "$command" .sh).log.summary
        cat "$summary" 2>/dev/null || echo "$release: $command: no result"
        if head -n 1 "$summary" 2>/dev/null | grep -q ': passed in '; then
            passed=$((passed + 1))
        else
            failed=$((failed + 1))
        fi
    done
done
elapsed=$(($(date +%s) - started))
echo "check-fresh-debian: $releases, each command in a fresh root, in $((elapsed / 60)) min $((elapsed % 60)) s"
echo "fresh roots: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
