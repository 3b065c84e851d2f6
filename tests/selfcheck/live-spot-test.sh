#!/bin/sh
# Runs the live spot probe of the built program against the fake scripting host posing as the one
# running Pro Tools with an "Untitled" session, reads its JSON line back and checks that the clips sit
# where the line says: on the one selected track, on a new track, and across two selected mono tracks.
# Then shows the probe refuses other sessions, a second host of this user, a host of another year and
# bad input while leaving the session unchanged, and that another user's process of the host's name
# does not count.
# Usage: live-spot-test.sh <lumeret> <ptslcmd> <fake-protools-host>
set -eu
lumeret=$1 ptslcmd=$2 fakehost=$3
root=$(mktemp -d "${TMPDIR:-/tmp}/lumeret-live-XXXXXX")
pids=""
cleanup() {
    for pid in $pids; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$root" ${theirs:+"$theirs"}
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

fx='[{"id": "t-fx", "name": "FX", "format": "TFormat_Stereo", "selected": true}]'
start_host() { # <session name> <state file> [tracks JSON] [host version]
    cat > "$root/script.json" <<JSON
{"version": "${4:-2026.1}",
 "session": {"id": "s1", "name": "$1", "path": "$root/session/$1.ptx", "sample_rate": 48000,
             "create_audio_files": true},
 "timeline": {"in_time": "96000", "out_time": "96000"},
 "tracks": ${3:-$fx}}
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

# Another user's process of the host's name is not this user's Pro Tools (only root can start one).
if [ "$(id -u)" = 0 ]; then
    theirs=$(mktemp -d "${TMPDIR:-/tmp}/lumeret-live-other-XXXXXX")
    chmod 755 "$theirs"
    cp /bin/sleep "$theirs/ProTools"
    setpriv --reuid=65534 --regid=65534 --clear-groups -- "$theirs/ProTools" 30 &
    other_host=$!
    pids="$pids $other_host"
    sleep 0.2
fi

"$lumeret" --issue12-live-spot "$root/tone.wav" current all > "$root/report.json" 2> "$root/err" \
    || fail "the live spot failed: $(cat "$root/err")"
if [ -n "${other_host:-}" ]; then
    kill "$other_host" 2>/dev/null || true
    wait "$other_host" 2>/dev/null || true
fi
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

# A new track: one group without a track, its clip on a track the probe created.
start_host Untitled "$root/state-new.json"
"$lumeret" --issue12-live-spot "$root/tone.wav" new all > "$root/new.json" 2> "$root/err" \
    || fail "the new-track spot failed: $(cat "$root/err")"
jq -e '.result == "success" and .destination == "new_track" and .output_channels == 2
       and (.groups | length) == 1 and .groups[0].source_channels == [0, 1]
       and (.groups[0] | has("track_index") | not)' "$root/new.json" > /dev/null \
    || fail "unexpected new-track report: $(cat "$root/new.json")"
jq -e '(.tracks | length) == 2 and ([.tracks[] | select(.name == "FX") | .clips[]] | length) == 0
       and ([.tracks[] | select(.name != "FX") | .clips[] | select(.start == 96000)] | length) == 2' \
    "$root/state-new.json" > /dev/null || fail "the new track did not get the clip: $(cat "$root/state-new.json")"
stop_host

# Two selected mono tracks share a stereo source: the planner gives each one channel.
start_host Untitled "$root/state-pair.json" '[{"id": "t-l", "name": "Amb L", "format": "TFormat_Mono", "selected": true},
 {"id": "t-r", "name": "Amb R", "format": "TFormat_Mono", "selected": true}]'
"$lumeret" --issue12-live-spot "$root/tone.wav" current all > "$root/pair.json" 2> "$root/err" \
    || fail "the two-track spot failed: $(cat "$root/err")"
jq -e '.result == "success" and .destination == "current_track" and (.groups | length) == 2
       and ([.groups[].output_channels] == [1, 1]) and ([.groups[].source_channels[]] | sort) == [0, 1]
       and ([.groups[] | has("track_index")] | all)' "$root/pair.json" > /dev/null \
    || fail "unexpected two-track report: $(cat "$root/pair.json")"
for track in "Amb L" "Amb R"; do
    jq -e --arg t "$track" '[.tracks[] | select(.name == $t) | .clips[] | select(.start == 96000)] | length == 1' \
        "$root/state-pair.json" > /dev/null || fail "$track did not get its channel: $(cat "$root/state-pair.json")"
done
stop_host

# A 2024 host qualifies only as 2024.10: 2024.6 is refused before anything changes.
start_host Untitled "$root/state-2024.json" "$fx" 2024.6
if "$lumeret" --issue12-live-spot "$root/tone.wav" current all --issue12-host-year 2024 > /dev/null 2> "$root/err"; then
    fail "accepted Pro Tools 2024.6"
fi
grep -qF "host/session guard did not match" "$root/err" || fail "wrong refusal for 2024.6: $(cat "$root/err")"
[ "$(clips "$root/state-2024.json")" = 0 ] || fail "the 2024.6 session changed"
stop_host

# Another session name is refused before anything changes.
start_host "Mix 1" "$root/state-other.json"
if "$lumeret" --issue12-live-spot "$root/tone.wav" current all > /dev/null 2> "$root/err"; then fail "accepted another session"; fi
grep -qF "host/session guard did not match" "$root/err" || fail "wrong refusal: $(cat "$root/err")"
[ "$(clips "$root/state-other.json")" = 0 ] || fail "the other session changed"
stop_host
cat "$root/report.json"; printf "live spot probe checks passed\n"
