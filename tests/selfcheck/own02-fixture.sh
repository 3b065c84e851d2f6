#!/bin/sh
# Writes the recording the spot contracts may read through LUMERET_OWN02_FIXTURE: a stereo 48 kHz
# 24-bit broadcast WAV with a bext chunk and no mvBX, 4800 frames.
set -eu
out=$1
frames=4800

byte() { printf "\\$(printf '%03o' "$(($1 & 255))")"; }
u16() { byte "$1"; byte "$(($1 >> 8))"; }
u32() { u16 "$(($1 & 65535))"; u16 "$(($1 >> 16))"; }

history='A=PCM,F=48000,W=24,M=stereo,T=fixture'
bext_size=$((602 + ${#history} + 2))
data_size=$((frames * 6))
# An odd chunk is followed by one pad byte.
pad=$((bext_size % 2))
riff_size=$((4 + 8 + 16 + 8 + bext_size + pad + 8 + data_size))

tmp="$out.tmp"
{
    printf 'RIFF'; u32 "$riff_size"; printf 'WAVE'
    printf 'fmt '; u32 16; u16 1; u16 2; u32 48000; u32 288000; u16 6; u16 24
    printf 'bext'; u32 "$bext_size"
    printf 'Own-02 fixture'
    head -c $((602 - 14)) /dev/zero
    printf '%s\r\n' "$history"
    if [ "$pad" = 1 ]; then byte 0; fi
    printf 'data'; u32 "$data_size"
    # Left 3 and right -3 in every frame (24-bit little-endian); printf alone, so no process per frame.
    i=0
    while [ "$i" -lt "$frames" ]; do
        printf '\003\000\000\375\377\377'
        i=$((i + 1))
    done
} > "$tmp"
mv -- "$tmp" "$out"
