#!/bin/sh
# Runs one check mode of the built program under a throw-away test profile: a fresh data root, and HOME
# and the XDG folders inside it, so nothing of the user's is read or written. With LUMERET_MODE_XVFB=1
# the program gets a private X server (modes that need a real key window).
set -eu
root=$(mktemp -d "${TMPDIR:-/tmp}/lumeret-mode-XXXXXX")
trap 'rm -rf "$root"' EXIT INT TERM
mkdir -p "$root/data" "$root/home/.config" "$root/home/.cache" "$root/home/.local/share" "$root/runtime"
chmod 0700 "$root/runtime"
export LUMERET_TEST_DATA_ROOT="$root/data" HOME="$root/home" XDG_CONFIG_HOME="$root/home/.config" \
       XDG_CACHE_HOME="$root/home/.cache" XDG_DATA_HOME="$root/home/.local/share" XDG_RUNTIME_DIR="$root/runtime"
if [ "${LUMERET_MODE_XVFB:-0}" = 1 ]; then
    unset QT_QPA_PLATFORM
    xvfb-run -a -s "-screen 0 1600x1000x24" "$@"
else
    "$@"
fi
