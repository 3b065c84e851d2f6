#!/bin/sh
# Runs one check mode of the built program under a throw-away test profile: a fresh data root, and HOME
# and the XDG folders inside it, so nothing of the user's is read or written. With LUMERET_MODE_XVFB=1
# the program gets a private X server (modes that need a real key window). With LUMERET_MODE_SEED set
# to a folder laid out as the profile ("home/...", "data/..."; names without blanks), its files are
# copied into the profile first and must be byte-identical afterwards: a mode that changes or deletes
# one fails.
set -eu
root=$(mktemp -d "${TMPDIR:-/tmp}/lumeret-mode-XXXXXX")
trap 'rm -rf "$root"' EXIT INT TERM
mkdir -p "$root/data" "$root/home/.config" "$root/home/.cache" "$root/home/.local/share" "$root/runtime"
chmod 0700 "$root/runtime"
seed=${LUMERET_MODE_SEED:-}
if [ -n "$seed" ]; then
    cp -R "$seed/." "$root/"
fi
export LUMERET_TEST_DATA_ROOT="$root/data" HOME="$root/home" XDG_CONFIG_HOME="$root/home/.config" \
       XDG_CACHE_HOME="$root/home/.cache" XDG_DATA_HOME="$root/home/.local/share" XDG_RUNTIME_DIR="$root/runtime"
status=0
if [ "${LUMERET_MODE_XVFB:-0}" = 1 ]; then
    unset QT_QPA_PLATFORM
    xvfb-run -a -s "-screen 0 1600x1000x24" "$@" || status=$?
else
    "$@" || status=$?
fi
if [ -n "$seed" ]; then
    for file in $(cd "$seed" && find . -type f); do
        if ! cmp -s "$seed/$file" "$root/$file"; then
            printf 'the mode changed or removed %s of the profile\n' "$file" >&2
            status=1
        fi
    done
fi
exit "$status"
