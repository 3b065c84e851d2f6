#!/bin/sh
# Runs the live spot probe of the built program against the fake scripting host posing as the one
# running Pro Tools with an "Untitled" session, reads its JSON line back and checks that the clip sits
# where the line says; then shows the probe refuses other sessions, a second host and bad input while
# leaving the session unchanged.
# Usage: live-spot-test.sh <lumeret> <ptslcmd> <fake-protools-host>
set -eu
lumeret=$1 ptslcmd=$2 fakehost=$3
root=$(mktemp -d "${TMPDIR:-/tmp}/lumeret-live-XXXXXX")
pids=""
cleanup() {
    for pid in $pids; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$root"
}
trap cleanup EXIT INT TERM
fail() { printf 'FAILED: %s\n' "$*" >&2; exit 1; }

mkdir -p "$root/data/Tools/PTSL" "$root/home/.config" "$root/home/.cache" "$root/session" "$root/bin" "$root/other"
ln -s "$ptslcmd" "$root/data/Tools/PTSL/ptslcmd"
# The probe counts running hosts by process name.
cp "$fakehost" "$root/bin/ProTools"
export LUMERET_TEST_DATA_ROOT="$root/data" HOME="$root/home" XDG_CONFIG_HOME="$root/home/.config" \
       XDG_CACHE_HOME="$root/home/.cache" XDG_DATA_HOME="$root/home/.local/share" QT_QPA_PLATFORM=offscreen

sox -n -r 48000 -c 2 -b 24 "$root/tone.wav" synth 0.5 sine 440
printf 'not audio' > "$root/not-a-wav.wav"

start_host() { # <session name> <state file>
    cat > "$root/script.json" <<JSON
{"version": "2026.1",
 "session": {"id": "s1", "name": "$1", "path": "$root/session/$1.ptx", "sample_rate": 48000,
             "create_audio_files": true},
 "timeline": {"in_time": "96000", "out_time": "96000"},
 "tracks": [{"id": "t-fx", "name": "FX", "format": "TFormat_Stereo", "selected": true}]}
JSON
    "$root/bin/ProTools" "$root/script.json" --port 0 --state "$2" > "$root/host.out" 2>&1 &
    host=$!
    pids="$pids $host"
    for _ in $(seq 100); do
        port=$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$root/host.out")
        [ -n "$port" ] && break
        sleep 0.1
    done
    [ -n "$port" ] || fail "the fake host did not start"
    export LUMERET_PTSL_ADDRESS="127.0.0.1:$port"
}
stop_host() { kill "$host" 2>/dev/null || true; wait "$host" 2>/dev/null || true; }
clips() { jq '[.tracks[].clips[]] | length' "$1"; }

# A refused or failed run prints its failure line and leaves the session as it was.
expect_refusal() { # <expected text> <args...>
    expected=$1; shift
    if "$lumeret" --issue12-live-spot "$@" > "$root/out" 2> "$root/err"; then fail "accepted: $*"; fi
    grep -qF "Issue12 live probe failed: " "$root/err" || fail "no failure line for $*: $(cat "$root/err")"
    grep -qF "$expected" "$root/err" || fail "wanted '$expected' for $*, got: $(cat "$root/err")"
    [ ! -s "$root/out" ] || fail "printed a report for $*"
    [ "$(clips "$root/state.json")" = 0 ] || fail "the session changed for $*"
}

start_host Untitled "$root/state.json"
if env -u LUMERET_TEST_DATA_ROOT "$lumeret" --issue12-live-spot "$root/tone.wav" current all > /dev/null 2> "$root/err"; then
    fail "ran without a test data root"
fi
grep -qF "issue12 live probe requires LUMERET_TEST_DATA_ROOT" "$root/err" || fail "no data-root refusal: $(cat "$root/err")"
expect_refusal "channel selection must use valid zero-based source indices" "$root/tone.wav" current 3,3
expect_refusal "channel selection must use valid zero-based source indices" "$root/tone.wav" current -1
expect_refusal "channel selection must use valid zero-based source indices" "$root/tone.wav" current all,1
expect_refusal "channel selection cannot contain duplicates" "$root/tone.wav" current 1,1
expect_refusal "live current-track probe needs a selected track matching the requested channel count" \
    "$root/tone.wav" current 0
expect_refusal "destination must be current or new" "$root/tone.wav" sideways all
expect_refusal "live probe requires readable audio" "$root/not-a-wav.wav" current all
expect_refusal "host/session guard did not match" "$root/tone.wav" current all --issue12-host-year 2025

# A second host process makes the probe refuse.
cp /bin/sleep "$root/other/ProTools"
"$root/other/ProTools" 30 &
pids="$pids $!"
sleep 0.2
expect_refusal "host/session guard did not match" "$root/tone.wav" current all
kill $! 2>/dev/null || true

"$lumeret" --issue12-live-spot "$root/tone.wav" current all > "$root/report.json" 2> "$root/err" \
    || fail "the live spot failed: $(cat "$root/err")"
[ "$(wc -l < "$root/report.json")" = 1 ] || fail "the report is not one line"
jq -e '.result == "success" and .destination == "current_track" and .host_major == 2026
       and .source_channels == 2 and .output_channels == 2 and .selected_channels == []
       and (.groups | length) == 1 and .groups[0].frames == 24000 and .groups[0].output_channels == 2
       and .groups[0].source_channels == [0, 1] and (.render_ms | type) == "number"
       and (.total_ms >= .ptsl_spot_ms) and (keys | length) == 13' "$root/report.json" > /dev/null \
    || fail "unexpected report: $(cat "$root/report.json")"
# The clip's two channels sit on FX at the cursor, as long as the rendered file.
jq -e --argjson frames "$(jq '.groups[0].frames' "$root/report.json")" \
    '[.tracks[] | select(.name == "FX") | .clips[] | select(.start == 96000 and .length == $frames)] | length == 2' \
    "$root/state.json" > /dev/null || fail "the clip did not land on FX at 96000: $(cat "$root/state.json")"
[ ! -e "$root/data/Issue12Live" ] || [ -z "$(ls -A "$root/data/Issue12Live")" ] || fail "the run folder was left behind"
stop_host

# Another session name is refused before anything changes.
start_host "Mix 1" "$root/state-other.json"
if "$lumeret" --issue12-live-spot "$root/tone.wav" current all > /dev/null 2> "$root/err"; then fail "accepted another session"; fi
grep -qF "host/session guard did not match" "$root/err" || fail "wrong refusal: $(cat "$root/err")"
[ "$(clips "$root/state-other.json")" = 0 ] || fail "the other session changed"
stop_host
cat "$root/report.json"; printf "live spot probe checks passed\n"
