#!/bin/sh
# Runs one benchmark mode of the built program on inputs made by make-benchmark-snapshot, under the
# throw-away test profile of run-mode.sh, then reads its JSON back and checks its keys.
#   benchmark-mode.sh <lumeret> <make-benchmark-snapshot> <case>
set -eu
lumeret=$1 maker=$2 case=$3
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/lumeret-bench-test-XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM

fail() { printf '%s\n' "$*" >&2; exit 1; }
mode() { "$here/run-mode.sh" "$lumeret" "$@"; }
# The object's keys, sorted, one line: what the mode must write.
keys() { jq -r "$1 | keys_unsorted | join(\" \")" "$2"; }
expect_keys() {
    got=$(keys "$1" "$3")
    [ "$got" = "$2" ] || fail "keys of $1: $got; expected $2"
}
# Runs a mode that must fail: status 1, the failure line, nothing at the output path.
expect_failure() {
    prefix=$1 output=$2
    shift 2
    if mode "$@" >"$work/out.txt" 2>"$work/err.txt"; then fail "$* passed"; fi
    grep -q "^$prefix" "$work/err.txt" || fail "$*: $(cat "$work/err.txt")"
    [ ! -e "$output" ] || fail "$*: wrote $output"
}
leftovers() { find "${TMPDIR:-/tmp}" -maxdepth 1 -name "$1*" -newer "$work/started" | head -1; }
touch "$work/started"

case $case in
diagnostics)
    mode --diagnostics-benchmark "$work/diagnostics.json"
    expect_keys . "discarded events export_incremental_peak_rss_bytes logger_10000_ms measurement process_peak_rss_bytes snapshot_and_zip_ms submit_median_ms submit_p95_ms zip_bytes" "$work/diagnostics.json"
    [ "$(jq .events "$work/diagnostics.json")" = 10000 ] || fail "events: $(jq .events "$work/diagnostics.json")"
    jq -e '.zip_bytes > 0 and .export_incremental_peak_rss_bytes >= 0 and .process_peak_rss_bytes > 0' \
        "$work/diagnostics.json" >/dev/null || fail "figures: $(cat "$work/diagnostics.json")"
    [ -z "$(leftovers lumeret-diagnostic-benchmark-)" ] || fail "the benchmark left its folder"
    expect_failure "Diagnostic benchmark failed: " "$work/missing/out.json" --diagnostics-benchmark "$work/missing/out.json"
    [ -z "$(leftovers lumeret-diagnostic-benchmark-)" ] || fail "a failed run left its folder"
    ;;
*)
    fail "unknown case $case"
    ;;
esac
