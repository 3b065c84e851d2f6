#!/bin/sh
# Runs one check mode of the built program with HOME, the XDG folders and TMPDIR inside a seeded user
# profile (waveform preferences and a waveform cache entry, as a user has them), without a test data
# root, and fails unless the mode passes, the profile is byte-identical afterwards and the temporary
# folder is empty again.
set -eu
root=$(mktemp -d "${TMPDIR:-/tmp}/lumeret-profile-XXXXXX")
trap 'rm -rf "$root"' EXIT INT TERM
home="$root/home"
mkdir -p "$home/.config/Lumeret" "$home/.cache/Lumeret/Waveforms" "$home/.local/share/Lumeret" "$root/runtime" "$root/tmp"
chmod 0700 "$root/runtime"
printf '%s\n' '{"Lumeret.Waveform.Accuracy.v1":"fastPreview","Lumeret.Waveform.Resolution.v1":"maximum","Lumeret.Waveform.CacheLimitMB.v1":64}' \
    > "$home/.config/Lumeret/preferences.json"
printf 'user peaks' > "$home/.cache/Lumeret/Waveforms/user-entry.peaks"
printf 'user catalogue' > "$home/.local/share/Lumeret/catalogue.sqlite"

listing() {
    (cd "$home" && find . -print | LC_ALL=C sort && find . -type f -exec sha256sum {} + | LC_ALL=C sort)
}
listing > "$root/before.txt"

unset LUMERET_TEST_DATA_ROOT
status=0
HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_CACHE_HOME="$home/.cache" XDG_DATA_HOME="$home/.local/share" \
    XDG_RUNTIME_DIR="$root/runtime" TMPDIR="$root/tmp" "$@" || status=$?
if [ "$status" -ne 0 ]; then
    exit "$status"
fi

listing > "$root/after.txt"
if ! diff "$root/before.txt" "$root/after.txt"; then
    printf '%s\n' "the mode changed the user's profile" >&2
    exit 1
fi
left=$(ls -A "$root/tmp")
if [ -n "$left" ]; then
    printf 'the mode left in the temporary folder: %s\n' "$left" >&2
    exit 1
fi
