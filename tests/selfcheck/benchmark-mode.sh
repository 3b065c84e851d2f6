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
# The modes get a temporary folder of their own, which must be empty again after every run.
mkdir "$work/tmp"
mode() { TMPDIR="$work/tmp" "$here/run-mode.sh" "$lumeret" "$@"; }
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
leftovers() { ls -A "$work/tmp"; }

case $case in
diagnostics)
    mode --diagnostics-benchmark "$work/diagnostics.json"
    expect_keys . "discarded events export_incremental_peak_rss_bytes logger_10000_ms measurement process_peak_rss_bytes snapshot_and_zip_ms submit_median_ms submit_p95_ms zip_bytes" "$work/diagnostics.json"
    [ "$(jq .events "$work/diagnostics.json")" = 10000 ] || fail "events: $(jq .events "$work/diagnostics.json")"
    jq -e '.zip_bytes > 0 and .export_incremental_peak_rss_bytes >= 0 and .process_peak_rss_bytes > 0' \
        "$work/diagnostics.json" >/dev/null || fail "figures: $(cat "$work/diagnostics.json")"
    [ -z "$(leftovers)" ] || fail "the benchmark left its folder: $(leftovers)"
    expect_failure "Diagnostic benchmark failed: " "$work/missing/out.json" --diagnostics-benchmark "$work/missing/out.json"
    [ -z "$(leftovers)" ] || fail "a failed run left its folder: $(leftovers)"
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
    # The snapshot's first windows differ from search to search, so must their fingerprints.
    jq -e '([.search_fingerprints[] | test("^[0-9a-f]{64}$")] | all) and ([.search_fingerprints[]] | unique | length) == 8' \
        "$work/index.json" \
        >/dev/null || fail "fingerprints: $(jq -c .search_fingerprints "$work/index.json")"
    [ -z "$(leftovers)" ] || fail "the benchmark left its folder: $(leftovers)"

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
    [ -z "$(leftovers)" ] || fail "a failed run left its folder: $(leftovers)"
    ;;
real-audio)
    "$maker" real-fixtures "$work/fixtures"
    mode --verify-real-audio "$work/fixtures/manifest.json" "$work/real.json" >"$work/out.txt"
    grep -qx "Real audio checks passed: 14" "$work/out.txt" || fail "success line: $(cat "$work/out.txt")"
    jq -e 'length == 14 and ([.[] | keys_unsorted | join(" ")] | unique) ==
           ["channels extension fixture frames last_channel_only pcm_sha256 sample_rate source_channels"]' \
        "$work/real.json" >/dev/null || fail "records: $(jq -c '.[0]' "$work/real.json")"
    # Two records a fixture, all channels first; the last channel alone is one channel.
    jq -e '[to_entries[] | .value.fixture == (.key / 2 | floor) and .value.last_channel_only == (.key % 2 == 1)] | all' \
        "$work/real.json" >/dev/null || fail "record order"
    jq -e '[.[] | select(.last_channel_only) | .channels == 1] | all' "$work/real.json" >/dev/null || fail "last channel"
    jq -e '[.[] | .frames > 0 and (.pcm_sha256 | test("^[0-9a-f]{64}$"))] | all' "$work/real.json" >/dev/null || fail "digests"
    # The fixtures: mono, STEREO.WAV at 44.1 kHz, six channels, float, FLAC, M4A, MP3.
    [ "$(jq -c '[.[] | select(.last_channel_only | not) | [.extension, .source_channels, .channels, .sample_rate, .frames]]' "$work/real.json")" = \
      '[["wav",1,1,48000,4800],["wav",2,2,44100,4410],["wav",6,6,48000,4800],["wav",2,2,96000,9600],["flac",2,2,48000,4800],["m4a",2,2,48000,4800],["mp3",2,2,48000,4800]]' ] \
        || fail "formats: $(jq -c '[.[] | [.extension, .source_channels, .channels, .sample_rate, .frames]]' "$work/real.json")"
    mode --verify-real-audio "$work/fixtures/manifest.json" "$work/again.json" >/dev/null
    cmp -s "$work/real.json" "$work/again.json" || fail "a second run gave other digests"
    [ -z "$(leftovers)" ] || fail "the check left its folder: $(leftovers)"

    printf '[]' >"$work/empty.json"
    mode --verify-real-audio "$work/empty.json" "$work/none.json" >"$work/out.txt"
    grep -qx "Real audio checks passed: 0" "$work/out.txt" && [ "$(jq -c . "$work/none.json")" = "[]" ] || fail "empty manifest"
    printf '[{"path": "%s"}]' "$work/fixtures/missing.wav" >"$work/missing.json"
    expect_failure "Real audio checks failed: " "$work/bad.json" --verify-real-audio "$work/missing.json" "$work/bad.json"
    printf '{"path": "%s"}' "$work/fixtures/mono-48k.wav" >"$work/object.json"
    expect_failure "Real audio checks failed: " "$work/bad.json" --verify-real-audio "$work/object.json" "$work/bad.json"
    expect_failure "Real audio checks failed: " "$work/missing/real.json" --verify-real-audio "$work/fixtures/manifest.json" "$work/missing/real.json"
    [ -z "$(leftovers)" ] || fail "a failed check left its folder: $(leftovers)"
    ;;
exchange)
    "$maker" snapshot "$work/snapshot.sqlite" >/dev/null
    mode --verify-exchange-export "$work/snapshot.sqlite" "$work/export.lumeretindex" >"$work/out.txt"
    grep -qx "Exchange compatibility passed: 71066 sounds" "$work/out.txt" || fail "export: $(cat "$work/out.txt")"
    # A snapshot at rest is only read: nothing appears beside it.
    [ "$(ls "$work" | grep -c '^snapshot')" = 1 ] || fail "files beside the snapshot: $(ls "$work")"
    mode --verify-exchange-import "$work/export.lumeretindex" >"$work/out.txt"
    grep -qx "Exchange compatibility passed: 71066 sounds" "$work/out.txt" || fail "import: $(cat "$work/out.txt")"
    [ -z "$(leftovers)" ] || fail "the check left its folder: $(leftovers)"

    cp "$work/export.lumeretindex" "$work/fewer.lumeretindex"
    sqlite3 "$work/fewer.lumeretindex" "DELETE FROM audio_files WHERE id = (SELECT max(id) FROM audio_files);"
    expect_failure 'Exchange checks failed: assertion("exchange compatibility lost rows")' "$work/none" \
        --verify-exchange-import "$work/fewer.lumeretindex"
    cp "$work/export.lumeretindex" "$work/outside.lumeretindex"
    sqlite3 "$work/outside.lumeretindex" "UPDATE audio_files SET path = '/elsewhere/' || filename WHERE id = 1;"
    expect_failure "Exchange checks failed: " "$work/none" --verify-exchange-import "$work/outside.lumeretindex"
    printf 'not a catalogue\n' >"$work/text.sqlite"
    expect_failure "Exchange checks failed: " "$work/bad.lumeretindex" --verify-exchange-export "$work/text.sqlite" "$work/bad.lumeretindex"
    expect_failure "Exchange checks failed: " "$work/missing/bad.lumeretindex" --verify-exchange-export "$work/snapshot.sqlite" "$work/missing/bad.lumeretindex"
    [ -z "$(leftovers)" ] || fail "a failed check left its folder: $(leftovers)"
    ;;
*)
    fail "unknown case $case"
    ;;
esac
