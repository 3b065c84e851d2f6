#!/bin/sh
# Runs one check mode of the built program under a throw-away test profile: a fresh data root, and HOME
# and the XDG folders inside it, so nothing of the user's is read or written. With LUMERET_MODE_XVFB=1
# the program gets a private X server (modes that need a real key window). With
# LUMERET_MODE_GUARD_PROFILE=1 the user's folders are seeded with a preference file and a diagnostic
# history first, and the run fails when anything in them differs afterwards. With LUMERET_MODE_SEED set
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

# Every entry under the user's folders with its type, mode and content digest.
profile_state() {
    (cd "$root/home" && find . -exec sh -c 'for item; do
        if [ -f "$item" ] && [ ! -L "$item" ]; then
            printf "%s %s %s\n" "$item" "$(stat -c %A "$item")" "$(sha256sum < "$item" | cut -d" " -f1)"
        else
            printf "%s %s\n" "$item" "$(stat -c %A "$item")"
        fi
    done' sh {} + | LC_ALL=C sort)
}

guard=${LUMERET_MODE_GUARD_PROFILE:-0}
if [ "$guard" = 1 ]; then
    mkdir -p "$root/home/.config/Lumeret" "$root/home/.local/share/Lumeret/Diagnostics-v2/essential"
    printf '%s\n' '{"Lumeret.Autoplay":true}' > "$root/home/.config/Lumeret/preferences.json"
    printf '%s\n' '{"event":"app_launch","time":"2026-01-01T00:00:00.000Z","sequence":"1","schema_version":"3"}' \
        > "$root/home/.local/share/Lumeret/Diagnostics-v2/essential/seed.jsonl"
    profile_state > "$root/before"
fi

status=0
if [ "${LUMERET_MODE_XVFB:-0}" = 1 ]; then
    unset QT_QPA_PLATFORM
    xvfb-run -a -s "-screen 0 1600x1000x24" "$@" || status=$?
else
    "$@" || status=$?
fi

if [ "$guard" = 1 ]; then
    profile_state > "$root/after"
    if ! cmp -s "$root/before" "$root/after"; then
        printf '%s\n' "The run changed the user's folders:" >&2
        diff "$root/before" "$root/after" >&2 || true
        exit 1
    fi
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
