#!/bin/sh
# Runs one check mode of the built program under a throw-away test profile: a fresh data root, and HOME
# and the XDG folders beside it, outside the profile. The user's folders are seeded with a malformed
# preference file and a diagnostic history first, and the run fails when anything in them differs
# afterwards: under a test profile nothing outside it is read or written. With LUMERET_MODE_XVFB=1 the
# program gets a private X server (modes that need a real key window). With LUMERET_MODE_SEED set to a
# folder laid out as the profile ("home/...", "data/..."; names without blanks), its files are copied
# into the profile first and must be byte-identical afterwards: a mode that changes or deletes one fails.
# A run that prints a line starting "SKIP" and ends with status 0 ends with status 77 instead, which
# ctest reports as skipped; the program's own status 77 is a failure, and any other status stands,
# whatever the run printed.
set -eu
skip_status=77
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

# A preference file the program would set aside as corrupt if it opened it, and a diagnostic history.
mkdir -p "$root/home/.config/Lumeret" "$root/home/.local/share/Lumeret/Diagnostics-v2/essential"
printf '%s\n' '{"Lumeret.Autoplay":true, "Lumeret.LegacySpotMethod.v1":' > "$root/home/.config/Lumeret/preferences.json"
printf '%s\n' '{"event":"app_launch","time":"2026-01-01T00:00:00.000Z","sequence":"1","schema_version":"3"}' \
    > "$root/home/.local/share/Lumeret/Diagnostics-v2/essential/seed.jsonl"
profile_state > "$root/before"

status=0
if [ "${LUMERET_MODE_XVFB:-0}" = 1 ]; then
    unset QT_QPA_PLATFORM
    xvfb-run -a -s "-screen 0 1600x1000x24" "$@" >"$root/stdout" 2>"$root/stderr" || status=$?
else
    "$@" >"$root/stdout" 2>"$root/stderr" || status=$?
fi
cat "$root/stdout"
cat "$root/stderr" >&2

profile_state > "$root/after"
if ! cmp -s "$root/before" "$root/after"; then
    printf '%s\n' "The run changed the user's folders:" >&2
    diff "$root/before" "$root/after" >&2 || true
    exit 1
fi
if [ -n "$seed" ]; then
    for file in $(cd "$seed" && find . -type f); do
        if ! cmp -s "$seed/$file" "$root/$file"; then
            printf 'the mode changed or removed %s of the profile\n' "$file" >&2
            status=1
        fi
    done
fi
if [ "$status" -eq "$skip_status" ]; then
    # The program's own status is never read as a skip.
    printf 'the run ended with status %s, which only a SKIP line and status 0 may give\n' "$status" >&2
    status=1
fi
if [ "$status" -eq 0 ] && grep -q '^SKIP' "$root/stdout" "$root/stderr"; then
    exit "$skip_status"
fi
exit "$status"
