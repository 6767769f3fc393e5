#!/bin/sh
# with-home.sh CMD [ARGS...]
# Runs CMD with a HOME and XDG folders of its own (config, data, cache,
# state, runtime), made empty for it and removed afterwards, so nothing a
# test or a server it starts writes under HOME reaches the caller's: not its
# settings, records, caches or bus files.
set -u

work=$(mktemp -d "${TMPDIR:-/tmp}/morvek-home.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

mkdir -p "$work/home/.config" "$work/home/.local/share" "$work/home/.cache" \
    "$work/home/.local/state" "$work/runtime" || exit 1
chmod 700 "$work/runtime"
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" \
    XDG_DATA_HOME="$work/home/.local/share" XDG_CACHE_HOME="$work/home/.cache" \
    XDG_STATE_HOME="$work/home/.local/state" XDG_RUNTIME_DIR="$work/runtime"

"$@"
