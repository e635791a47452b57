#!/usr/bin/env bash
# Takes the README's picture of the audio inputs: the example program of
# tests/fixtures/audio_inputs (its vhs.vs and vhs.fs over a copy of the show's data/)
# captured with nimbora-capture at 640x360, at 148.64 s, just after an onset, with a
# second of frames before it: docs/stills/audio_inputs.png.
# Usage: tools/pictures/make_audio_still.sh [BUILD_DIR] (default build; build first).
. "$(dirname "$0")/scratch_capture.bash" make_audio_still.sh "${1:-build}"
cp tests/fixtures/audio_inputs/data/shaders/vhs.{vs,fs} "$work/data/shaders/"
out=docs/stills/audio_inputs.png
(cd "$work" && "$capture" --still 148640 --lead-in 1000 -s 640x360 -o still.png)
cp "$work/still.png" "$out"
echo "make_audio_still.sh: wrote $out"
