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
index)
    "$maker" snapshot "$work/snapshot.sqlite" >/dev/null
    # A writer holds a change in the snapshot's write-ahead log while the benchmark copies it.
    mkfifo "$work/feed"
    sqlite3 "$work/snapshot.sqlite" <"$work/feed" >/dev/null &
    writer=$!
    exec 3>"$work/feed"
    printf "PRAGMA wal_autocheckpoint=0;\nINSERT INTO libraries(name,path) VALUES('Live log','/Volumes/Bench SFX/Live log');\n" >&3
    tries=0
    while [ ! -s "$work/snapshot.sqlite-wal" ] && [ $tries -lt 100 ]; do sleep 0.1; tries=$((tries + 1)); done
    before=$(sha256sum <"$work/snapshot.sqlite")
    mode --benchmark-index "$work/snapshot.sqlite" "$work/index.json"
    [ "$(sha256sum <"$work/snapshot.sqlite")" = "$before" ] || fail "the snapshot changed"
    exec 3>&-
    wait $writer
    expect_keys . "export_bytes indexed_rows library_count note raw_samples scan_fixture_files search_counts search_fingerprints timings" "$work/index.json"
    queries="query_0 query_1 query_2 query_3 query_4 query_5 query_6 query_7"
    expect_keys .search_counts "$queries" "$work/index.json"
    expect_keys .search_fingerprints "$queries" "$work/index.json"
    [ "$(jq -c .search_counts "$work/index.json")" = '{"query_0":71066,"query_1":1414,"query_2":650,"query_3":2262,"query_4":420,"query_5":700,"query_6":1200,"query_7":3162}' ] \
        || fail "search counts: $(jq -c .search_counts "$work/index.json")"
    # The library only in the log is in the copy.
    jq -e '.indexed_rows == 71066 and .library_count == 5 and .scan_fixture_files == 5000 and .export_bytes > 0' \
        "$work/index.json" >/dev/null || fail "figures: $(jq -c 'del(.raw_samples, .timings)' "$work/index.json")"
    [ "$(jq '.timings | length' "$work/index.json")" = 21 ] || fail "timings: $(jq -c .timings "$work/index.json")"
    [ "$(jq '.raw_samples | length' "$work/index.json")" = 20 ] || fail "raw samples: $(jq -c '.raw_samples | keys' "$work/index.json")"
    jq -e '[.raw_samples | to_entries[] | select((.key | startswith("query_")) and (.value | length) != 7)] == []
           and (.raw_samples.render_selection_ms | length) == 15 and (.raw_samples.export_ms | length) == 3' \
        "$work/index.json" >/dev/null || fail "sample counts"
    jq -e '[.search_fingerprints[] | test("^[0-9a-f]{64}$")] | all' "$work/index.json" >/dev/null || fail "fingerprints"
    [ -z "$(leftovers lumeret-benchmark-)" ] || fail "the benchmark left its folder"

    printf 'not a catalogue\n' >"$work/text.sqlite"
    expect_failure "Benchmark failed: " "$work/bad.json" --benchmark-index "$work/text.sqlite" "$work/bad.json"
    sqlite3 "$work/other.sqlite" "CREATE TABLE notes(text TEXT);"
    expect_failure "Benchmark failed: " "$work/bad.json" --benchmark-index "$work/other.sqlite" "$work/bad.json"
    grep -q "not a sound index" "$work/err.txt" || fail "other database: $(cat "$work/err.txt")"
    cp "$work/snapshot.sqlite" "$work/newer.sqlite"
    sqlite3 "$work/newer.sqlite" "PRAGMA user_version=99;"
    expect_failure "Benchmark failed: " "$work/bad.json" --benchmark-index "$work/newer.sqlite" "$work/bad.json"
    grep -q "newer version" "$work/err.txt" || fail "newer schema: $(cat "$work/err.txt")"
    expect_failure "Benchmark failed: " "$work/missing/index.json" --benchmark-index "$work/snapshot.sqlite" "$work/missing/index.json"
    [ -z "$(leftovers lumeret-benchmark-)" ] || fail "a failed run left its folder"
    ;;
*)
    fail "unknown case $case"
    ;;
esac
