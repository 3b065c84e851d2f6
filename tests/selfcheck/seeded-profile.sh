#!/bin/sh
# Runs one check mode with HOME and the XDG folders at a seeded user profile (a malformed preference
# file, which opening would set aside as corrupt; a catalogue, a diagnostic history, caches) and TMPDIR
# at a folder of its own, and fails when anything in that profile changed, when the mode left anything
# in the temporary folder, when it did not end with the expected status, or (with SEEDED_EXPECT set)
# without that text on standard error. "@OUT@" in the arguments stands for a fresh folder outside the
# profile.
# Usage: seeded-profile.sh <with-test-data-root: 0|1> <expected-status> lumeret args...
set -u
withroot=$1 expected=$2
shift 2
work=$(mktemp -d "${TMPDIR:-/tmp}/lumeret-seeded-XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
home=$work/home
mkdir -p "$home/.config/Lumeret" "$home/.local/share/Lumeret/Diagnostics-v2/essential" \
         "$home/.cache/Lumeret/Waveforms" "$work/runtime" "$work/out" "$work/root" "$work/tmp"
chmod 0700 "$work/runtime"
printf '%s' '{"Lumeret.LegacySpotMethod.v1":"appleEvents","Lumeret.Waveform.Resolution.v1":' \
    > "$home/.config/Lumeret/preferences.json"
printf 'user catalogue' > "$home/.local/share/Lumeret/lumeret.sqlite"
printf '%s\n' '{"event":"app_launch","sequence":"1"}' > "$home/.local/share/Lumeret/Diagnostics-v2/essential/user.jsonl"
printf 'cached' > "$home/.cache/Lumeret/Waveforms/a.twf"

snapshot() {
    (cd "$home" && find . -printf '%p %s %m %T@\n' | LC_ALL=C sort && find . -type f -exec sha256sum {} + | LC_ALL=C sort)
}

program=$1
shift
for argument; do
    case $argument in
        *@OUT@*) argument=$(printf '%s' "$argument" | sed "s|@OUT@|$work/out|g") ;;
    esac
    set -- "$@" "$argument"
    shift
done

before=$(snapshot)
if [ "$withroot" = 1 ]; then
    export LUMERET_TEST_DATA_ROOT="$work/root"
else
    unset LUMERET_TEST_DATA_ROOT
fi
HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share XDG_CACHE_HOME=$home/.cache \
    XDG_RUNTIME_DIR=$work/runtime TMPDIR=$work/tmp "$program" "$@" > "$work/stdout" 2> "$work/stderr"
status=$?
after=$(snapshot)

failed=0
if [ "$status" != "$expected" ]; then
    printf 'exit status %s, expected %s\n' "$status" "$expected"
    tail -n 5 "$work/stdout" "$work/stderr"
    failed=1
fi
if [ -n "${SEEDED_EXPECT:-}" ] && ! grep -qF -- "$SEEDED_EXPECT" "$work/stderr"; then
    printf 'standard error does not say: %s\n' "$SEEDED_EXPECT"
    tail -n 5 "$work/stderr"
    failed=1
fi
if [ "$before" != "$after" ]; then
    printf 'the user profile changed:\n'
    printf '%s\n' "$before" > "$work/before"
    printf '%s\n' "$after" > "$work/after"
    diff "$work/before" "$work/after" | head -n 20
    failed=1
fi
left=$(ls -A "$work/tmp")
if [ -n "$left" ]; then
    printf 'the mode left in the temporary folder: %s\n' "$left"
    failed=1
fi
[ "$failed" = 0 ] && printf 'profile unchanged, exit status %s\n' "$status"
exit "$failed"
