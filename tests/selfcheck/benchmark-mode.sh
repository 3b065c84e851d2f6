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
extended)
    "$maker" snapshot "$work/snapshot.sqlite" >/dev/null
    "$maker" real-fixtures "$work/fixtures"
    before=$(sha256sum <"$work/snapshot.sqlite")
    # Only the exact value "scan" narrows the run: this one is full.
    (export LUMERET_BENCHMARK_FOCUS=Scan
     mode --benchmark-extended "$work/snapshot.sqlite" "$work/fixtures/manifest.json" "$work/extended.json" >"$work/out.txt")
    grep -qx "Extended benchmark passed" "$work/out.txt" || fail "success line: $(cat "$work/out.txt")"
    [ "$(sha256sum <"$work/snapshot.sqlite")" = "$before" ] || fail "the snapshot changed"
    [ "$(ls "$work" | grep -c '^snapshot')" = 1 ] || fail "files beside the snapshot: $(ls "$work")"
    json=$work/extended.json
    expect_keys . "checks continuous_search_samples focus method real_audio scan_files search_cases timings" "$json"
    expect_keys .timings "cancel_completion_after_request_ms changed_100_rescan_12000_ms continuous_search_rain_ms deleted_100_rescan_ms favorite_off_on_ms initial_scan_12000_ms json_1000_database_insert_ms json_1000_decode_validate_ms json_150000_database_insert_ms json_150000_decode_validate_ms unchanged_rescan_12000_ms" "$json"
    expect_keys .checks "cancel_interrupts_scan cancel_preserves_index favorites_preserved latest_rapid_search_wins offline_preserves_index reconnect_same_instance scan_12000_metadata_sha256" "$json"
    jq -e '.focus == "all" and .scan_files == 12000 and (.continuous_search_samples | length) == 5
           and ([.timings[] | . >= 0] | all) and (.checks.scan_12000_metadata_sha256 | test("^[0-9a-f]{64}$"))
           and ([.checks | to_entries[] | select(.key != "scan_12000_metadata_sha256") | .value == true] | all)' \
        "$json" >/dev/null || fail "figures: $(jq -c '{focus, scan_files, checks}' "$json")"
    [ "$(jq -r '[.search_cases[].name] | join(" ")' "$json")" = "all rain spanish_agua spanish_perro exact_tin exact_rain_ambience exclude_wind alternatives no_results quotes unicode sort_relevance sort_filename sort_duration sort_modified column_duration_descending column_channels_descending column_sampleRate_descending column_ucsCategory_descending column_useCount_descending library_1 library_2 library_3 library_4 favorites recent" ] \
        || fail "cases: $(jq -c '[.search_cases[].name]' "$json")"
    jq -e '([.search_cases[] | keys_unsorted | join(" ")] | unique) == ["count median_ms name raw_samples slowest_ms windows"]
           and ([.search_cases[] | (.raw_samples | length) == 5 and .slowest_ms >= .median_ms] | all)
           and ([.search_cases[].windows[].sha256 | test("^[0-9a-f]{64}$")] | all)' \
        "$json" >/dev/null || fail "case entries: $(jq -c '.search_cases[0]' "$json")"
    # Counts the snapshot fixes; the windows a count gives; an empty window digests the empty text.
    [ "$(jq -c '[.search_cases[] | select(.name | test("^(all|rain|alternatives|no_results|quotes|favorites)$")) | [.name, .count, [.windows[] | [.offset, .rows]]]]' "$json")" = \
      '[["all",71066,[[0,200],[400,200],[70866,200]]],["rain",1414,[[0,200],[400,200],[1214,200]]],["alternatives",3162,[[0,200],[400,200],[2962,200]]],["no_results",0,[[0,0]]],["quotes",25,[[0,25],[24,1]]],["favorites",400,[[0,200],[200,200],[399,1]]]]' ] \
        || fail "counts and windows: $(jq -c '[.search_cases[] | [.name, .count, [.windows[] | [.offset, .rows]]]]' "$json")"
    jq -e '(.search_cases[] | select(.name == "no_results") | .windows[0].sha256) == "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"' \
        "$json" >/dev/null || fail "empty window digest"
    # Other orders of the same rows give other first windows; relevance without words orders by name,
    # and the duration sort puts the longest first, as the descending duration column does.
    jq -e '[.search_cases[] | select(.name | test("^(sort_|column_)")) | .windows[0].sha256] | unique | length == 7' \
        "$json" >/dev/null || fail "sorted first windows: $(jq -c '[.search_cases[] | [.name, .windows[0].sha256]]' "$json")"
    jq -e '([.real_audio[] | keys_unsorted | join(" ")] | unique) == ["channels duration extension fixture open_ms open_samples render_100ms_ms render_samples waveform_ms waveform_samples waveform_sha256"]
           and ([.real_audio[] | (.open_samples | length) == 3 and (.waveform_samples | length) == 3 and (.render_samples | length) == 3
                 and (.waveform_sha256 | test("^[0-9a-f]{64}$")) and .duration > 0] | all)' \
        "$json" >/dev/null || fail "real audio entries: $(jq -c '.real_audio[0]' "$json")"
    [ "$(jq -c '[.real_audio[] | [.fixture, .extension, .channels]]' "$json")" = \
      '[[0,"wav",1],[1,"wav",2],[2,"wav",6],[3,"wav",2],[4,"flac",2],[5,"m4a",2],[6,"mp3",2]]' ] \
        || fail "real fixtures: $(jq -c '[.real_audio[] | [.fixture, .extension, .channels]]' "$json")"
    [ -z "$(leftovers)" ] || fail "the benchmark left its folder: $(leftovers)"

    (export LUMERET_BENCHMARK_FOCUS=scan
     mode --benchmark-extended "$work/snapshot.sqlite" "$work/fixtures/manifest.json" "$work/scan.json" >/dev/null)
    expect_keys .timings "cancel_completion_after_request_ms changed_100_rescan_12000_ms deleted_100_rescan_ms initial_scan_12000_ms unchanged_rescan_12000_ms" "$work/scan.json"
    expect_keys .checks "cancel_interrupts_scan cancel_preserves_index offline_preserves_index reconnect_same_instance scan_12000_metadata_sha256" "$work/scan.json"
    jq -e '.focus == "scan_only" and .scan_files == 12000 and .search_cases == [] and .continuous_search_samples == []
           and .real_audio == []' "$work/scan.json" >/dev/null || fail "scan only: $(jq -c 'del(.method)' "$work/scan.json")"
    # The same 12,000 files give the same metadata.
    [ "$(jq .checks.scan_12000_metadata_sha256 "$work/scan.json")" = "$(jq .checks.scan_12000_metadata_sha256 "$json")" ] \
        || fail "the metadata digest differs between runs"
    [ -z "$(leftovers)" ] || fail "the scan-only run left its folder: $(leftovers)"

    # A manifest is read also when scan only; an output folder that is missing; a list named like the
    # benchmark's; "rain" one short; no snapshot.
    printf '{"path": "%s"}' "$work/fixtures/mono-48k.wav" >"$work/object.json"
    (export LUMERET_BENCHMARK_FOCUS=scan
     expect_failure 'Extended benchmark failed: assertion("the manifest is not a JSON array")' \
         "$work/bad.json" --benchmark-extended "$work/snapshot.sqlite" "$work/object.json" "$work/bad.json"
     expect_failure "Extended benchmark failed: " "$work/missing/scan.json" \
         --benchmark-extended "$work/snapshot.sqlite" "$work/fixtures/manifest.json" "$work/missing/scan.json")
    cp "$work/snapshot.sqlite" "$work/listed.sqlite"
    sqlite3 "$work/listed.sqlite" "INSERT INTO favorite_lists(name, created_at) VALUES('BENCHMARK LIST', 0);"
    expect_failure "Extended benchmark failed: " "$work/bad.json" \
        --benchmark-extended "$work/listed.sqlite" "$work/fixtures/manifest.json" "$work/bad.json"
    cp "$work/snapshot.sqlite" "$work/dry.sqlite"
    sqlite3 "$work/dry.sqlite" "DELETE FROM audio_files WHERE id = (SELECT min(id) FROM audio_files WHERE filename LIKE 'RAIN_Roof%');"
    expect_failure 'Extended benchmark failed: assertion("continuous results first page")' "$work/bad.json" \
        --benchmark-extended "$work/dry.sqlite" "$work/fixtures/manifest.json" "$work/bad.json"
    expect_failure "Extended benchmark failed: " "$work/bad.json" \
        --benchmark-extended "$work/missing.sqlite" "$work/fixtures/manifest.json" "$work/bad.json"
    [ -z "$(leftovers)" ] || fail "a failed run left its folder: $(leftovers)"
    ;;
*)
    fail "unknown case $case"
    ;;
esac
