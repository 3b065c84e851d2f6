#!/bin/sh
# Runs the brand probe into a fresh folder. With the brand font beside the build (scripts/setup fetched
# it) the run must pass and leave the six PNGs at their sizes; without it the run must fail naming the
# family it got instead.
set -eu
fonts=$1 run_mode=$2 program=$3
folder=$(mktemp -d "${TMPDIR:-/tmp}/lumeret-brand-XXXXXX")
trap 'rm -rf "$folder"' EXIT INT TERM
out="$folder/nested/brand"
status=0
"$run_mode" "$program" --verify-brand-ui "$out" >"$folder/stdout" 2>"$folder/stderr" || status=$?
cat "$folder/stdout"
cat "$folder/stderr" >&2

if ! ls "$fonts"/*.ttf >/dev/null 2>&1; then
    if [ "$status" -eq 1 ] && grep -q '^Brand UI verification failed: .* brand UI assertion(s) failed:' "$folder/stderr" \
        && grep -q '^  - font rowFont: family .*, expected Instrument Sans$' "$folder/stderr"; then
        printf 'SKIP: the brand font is not beside the build; the probe reported the system font as it must\n'
        exit 77  # the skip status of the check-mode entries
    fi
    printf 'without the brand font the probe must fail on the font family\n' >&2
    exit 1
fi
[ "$status" -eq 0 ] || exit 1
grep -q "^Brand UI verification passed (57 checks); output $out\$" "$folder/stdout"

# Width and height of a PNG: the big-endian words at bytes 16 and 20.
dimensions() {
    od -An -tu1 -j16 -N8 "$1" | awk '{ printf "%dx%d", $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8 }'
}
for entry in channel-tabs-inactive-LR.png: brand-dark.png:760x220 brand-light.png:760x220 \
             icon-1024.png:1024x1024 icon-32.png:32x32 icon-16.png:16x16; do
    name=${entry%%:*} expected=${entry#*:}
    [ -f "$out/$name" ] || { printf 'missing %s\n' "$name" >&2; exit 1; }
    if [ -n "$expected" ] && [ "$(dimensions "$out/$name")" != "$expected" ]; then
        printf '%s is %s, expected %s\n' "$name" "$(dimensions "$out/$name")" "$expected" >&2
        exit 1
    fi
done
