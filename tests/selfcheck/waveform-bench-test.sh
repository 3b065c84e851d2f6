#!/bin/sh
# Runs `lumeret --waveform-bench` on generated reference files under a throw-away profile whose stored
# waveform resolution is "standard" and whose waveform cache holds a file; both must be untouched after.
#   full:     all four reference files, level "STUDIO" (a title in capitals): four "Studio" lines, the
#             redraw line and both playhead lines.
#   m4a-only: only w120.m4a and no level: the stored setting applies ("Draft"), then the run fails on
#             the missing w120.wav with the mode's failure line.
set -u
program=$1
make_inputs=$2
case_name=$3
here=$(dirname "$0")
test_name=waveform-bench-test
. "$here/mode-test-support.sh"

seed_preferences '{"Lumeret.Waveform.Resolution.v1": "standard"}'
mkdir -p "$work/seed/data/Caches/Waveforms"
printf 'TWF1 kept\n' >"$work/seed/data/Caches/Waveforms/kept.twf"

number='[0-9][0-9]*\.[0-9]'
header='^level | file | cold load ms | warm load ms$'
if [ "$case_name" = m4a-only ]; then
    "$make_inputs" reference "$work/refs" 120 || exit 1
    rm "$work/refs/w120.wav"
    "$here/run-mode.sh" "$program" --waveform-bench "$work/refs" >"$work/out" 2>"$work/err"
    status=$?
    [ "$status" -eq 1 ] || fail "expected status 1, got $status"
    grep -q "the mode changed or removed" "$work/err" && fail "the profile was changed"
    [ "$(wc -l <"$work/out")" -eq 2 ] || fail "expected the header and one line"
    grep -q "$header" "$work/out" || fail "no header"
    grep -q "^Draft | w120\.m4a | $number | $number\$" "$work/out" || fail "no Draft line for w120.m4a"
    grep -q '^Waveform benchmark failed: .*w120\.wav: ' "$work/err" || fail "no failure line naming w120.wav"
else
    "$make_inputs" reference "$work/refs" || exit 1
    "$here/run-mode.sh" "$program" --waveform-bench "$work/refs" STUDIO >"$work/out" 2>"$work/err"
    status=$?
    [ "$status" -eq 0 ] || fail "expected status 0, got $status"
    [ "$(wc -l <"$work/out")" -eq 8 ] || fail "expected eight lines"
    grep -q "$header" "$work/out" || fail "no header"
    for file in 'w15\.wav' 'w120\.wav' 'w600\.wav' 'w120\.m4a'; do
        grep -q "^Studio | $file | $number | $number\$" "$work/out" || fail "no Studio line for $file"
    done
    grep -q "^redraw 900x170 pt: $number ms\$" "$work/out" || fail "no redraw line"
    for hz in 30 60; do
        grep -q "^playhead $hz Hz over 6 s: process CPU $number %\$" "$work/out" || fail "no $hz Hz line"
    done
fi
cat "$work/out"
