# Sourced by the mode test scripts after they set `here` (their folder) and `test_name`: a private
# folder $work, removed on every way out, where a run's output goes ($work/out, $work/err); and fail,
# which prints its message and that output, then ends the test with status 1.
work=$(mktemp -d "${TMPDIR:-/tmp}/lumeret-$test_name-XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
: >"$work/out"
: >"$work/err"

fail() {
    printf '%s\n' "$1" >&2
    printf -- '--- stdout\n' >&2; cat "$work/out" >&2
    printf -- '--- stderr\n' >&2; cat "$work/err" >&2
    exit 1
}

# Seeds the profile run-mode.sh makes with stored preferences (the JSON text given), in the place a
# test profile keeps them, which the mode must leave byte-identical. Further files go under $work/seed
# ("data/...").
seed_preferences() {
    mkdir -p "$work/seed/data/Preferences"
    printf '%s\n' "$1" >"$work/seed/data/Preferences/preferences.json"
    export LUMERET_MODE_SEED="$work/seed"
}
