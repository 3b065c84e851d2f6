#!/bin/sh
# Makes a one-second 48 kHz stereo 24-bit tone in a private folder, then runs the given command with
# every argument "TONE_WAV" replaced by the tone's path.
set -eu
folder=$(mktemp -d "${TMPDIR:-/tmp}/lumeret-tone-XXXXXX")
trap 'rm -rf "$folder"' EXIT INT TERM
tone="$folder/tone.wav"
sox -n -r 48000 -c 2 -b 24 "$tone" synth 1.0 sine 440 gain -12
for argument in "$@"; do
    shift
    if [ "$argument" = TONE_WAV ]; then
        set -- "$@" "$tone"
    else
        set -- "$@" "$argument"
    fi
done
"$@"
