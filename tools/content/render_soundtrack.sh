#!/usr/bin/env bash
# Renders the soundtrack, data/music/main_theme.mp3, from the score data/music/music.mid
# with FluidSynth and Debian's General MIDI sound font, encodes it with LAME, and
# checks that the kicks heard in the MP3 fall on the score's times (within 5 ms).
#
# The synthesizer starts each note a block or two after its time (about 4 ms, measured
# by tools/content/check_soundtrack.py); the render's first SYNTH_LEAD_SAMPLES are dropped so
# that the heard hits sit on the score. LAME's own start delay is written into the
# file's info tag, and the decoders (mpg123 in the show, ffmpeg here) skip it.
#
# Needs (installed here if missing): fluidsynth, fluid-soundfont-gm, lame, ffmpeg,
# python3-mido, python3-numpy. Run from anywhere: bash tools/content/render_soundtrack.sh
set -euo pipefail
cd "$(dirname "$0")/../.."

bash tools/deps.sh only fluidsynth fluid-soundfont-gm lame ffmpeg python3-mido python3-numpy

SOUNDFONT=/usr/share/sounds/sf2/FluidR3_GM.sf2
RATE=44100
GAIN=0.36                 # the mix peaks near -2 dBFS
SYNTH_LEAD_SAMPLES=175    # 3.97 ms
BITRATE=112               # kbit/s, constant

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

fluidsynth -n -i -q -F "$tmp/render.wav" -r "$RATE" -g "$GAIN" -O s16 "$SOUNDFONT" data/music/music.mid \
  >/dev/null
ffmpeg -v error -y -i "$tmp/render.wav" -af "atrim=start_sample=$SYNTH_LEAD_SAMPLES,asetpts=PTS-STARTPTS" \
  -c:a pcm_s16le "$tmp/trimmed.wav"
lame --quiet --cbr -b "$BITRATE" -q 2 --resample 44.1 "$tmp/trimmed.wav" data/music/main_theme.mp3
ffmpeg -hide_banner -i data/music/main_theme.mp3 -af volumedetect -f null - 2>&1 \
  | grep -E "max_volume|mean_volume" | sed 's/^.*\] /render_soundtrack: /'
/usr/bin/python3 tools/content/check_soundtrack.py data/music/music.mid data/music/main_theme.mp3 "$SOUNDFONT" \
  "$tmp/trimmed.wav"
