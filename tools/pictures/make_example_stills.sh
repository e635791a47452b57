#!/usr/bin/env bash
# Takes the README's stills of the example scene files: examples/scenes/*.fs and
# examples/playlist.txt over a scratch copy of the show's data/, captured with
# nimbora-capture at 640x360 with some frames before each moment (the cop filter keeps
# the last kick's time in a buffer): docs/stills/example_*.png.
# Usage: tools/pictures/make_example_stills.sh [BUILD_DIR] (default build; build first).
. "$(dirname "$0")/scratch_capture.bash" make_example_stills.sh "${1:-build}"
mkdir -p "$work/data/scenes" docs/stills
cp examples/scenes/*.fs "$work/data/scenes/"
cp examples/playlist.txt "$work/data/playlist.txt"

# still | music time, ms | lead-in, ms
stills=(
  "pixel_dissolve|107000|1000"       # the lead mask breaking up into the cop scene
  "cop_pulse_cold|143000|1000"       # the break: the ctrl lane low, all cold
  "cop_pulse_kick|158400|1000"       # 16 ms after a kick, the ctrl lane at 110: hot
  "spectrum_rings|270000|500"        # the last climax
)
for s in "${stills[@]}"; do
  IFS='|' read -r name at lead <<< "$s"
  (cd "$work" && "$capture" --still "$at" --lead-in "$lead" -s 640x360 -o still.png)
  cp "$work/still.png" "docs/stills/example_$name.png"
  echo "make_example_stills.sh: docs/stills/example_$name.png"
done
