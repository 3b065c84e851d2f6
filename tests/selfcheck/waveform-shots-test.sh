#!/bin/sh
# Runs `lumeret --waveform-shots` on a generated 15-second reference file into <outDir> (kept in the
# build folder for looking at) under a throw-away profile whose waveform settings are stored; those
# must be untouched after. Checks the fifteen PNGs by name and size. With "missing-source" as fourth
# argument the source does not exist: the mode's failure line and no image.
set -u
program=$1
make_inputs=$2
output=$3
case_name=${4:-shots}
here=$(dirname "$0")
test_name=waveform-shots-test
. "$here/mode-test-support.sh"

seed_preferences '{"Lumeret.Waveform.Display.v1": "peak", "Lumeret.Waveform.Resolution.v1": "high", "Lumeret.Waveform.Scale.v1": "linear"}'
rm -rf "$output"

if [ "$case_name" = missing-source ]; then
    "$here/run-mode.sh" "$program" --waveform-shots "$work/none.wav" "$output" >"$work/out" 2>"$work/err"
    status=$?
    [ "$status" -eq 1 ] || fail "expected status 1, got $status"
    grep -q "the mode changed or removed" "$work/err" && fail "the profile was changed"
    grep -q '^Waveform shots failed: .*none\.wav: ' "$work/err" || fail "no failure line naming the source"
    [ -z "$(find "$output" -name '*.png' 2>/dev/null)" ] || fail "images were written"
    exit 0
fi

"$make_inputs" reference "$work/refs" 15 || exit 1
"$here/run-mode.sh" "$program" --waveform-shots "$work/refs/w15.wav" "$output" >"$work/out" 2>"$work/err"
status=$?
[ "$status" -eq 0 ] || fail "expected status 0, got $status"
[ ! -s "$work/out" ] || fail "the mode prints nothing"

# Width and height from the PNG header (big-endian, bytes 16 to 23).
size_of() {
    od -An -tu1 -j16 -N8 "$1" | awk '{ printf "%dx%d", (($1*256+$2)*256+$3)*256+$4, (($5*256+$6)*256+$7)*256+$8 }'
}
[ "$(find "$output" -type f | wc -l)" -eq 15 ] || fail "expected fifteen files"
[ "$(size_of "$output/10-settings-waveform.png")" = 640x690 ] || fail "10-settings-waveform.png is not 640x690"
for name in 1-peak-linear 1b-peak-linear-vertical4 2-peak-rms 3-peak-rms-db 4-zoom-400ms 5-zoom-samples \
            5b-zoom-samples-studio 6-one-channel 7-provisional 8-approximate 9-asymmetric 11-level-standard \
            11-level-high 11-level-maximum; do
    file="$output/$name.png"
    [ -f "$file" ] || fail "no $name.png"
    [ "$(size_of "$file")" = 900x170 ] || fail "$name.png is $(size_of "$file"), not 900x170"
done
# Shots that differ in what they show must differ in their pixels.
cmp -s "$output/1-peak-linear.png" "$output/2-peak-rms.png" && fail "peak and peak+RMS are the same image"
cmp -s "$output/7-provisional.png" "$output/8-approximate.png" && fail "provisional and approximate are the same image"
exit 0
