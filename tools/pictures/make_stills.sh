#!/usr/bin/env bash
# Makes the README's stills, one of each of the five scenes, from the show's own data
# with nimbora-capture: docs/stills/scene_N.png at 640x360. Scenes 3 and 4, which the
# playlist never shows, are forced with --scene. Each still draws some frames before
# its moment (--lead-in) so that pictures that build up over frames look as in the show.
# Usage: tools/pictures/make_stills.sh [BUILD_DIR] (default build; run tools/show.sh or
# tools/test.sh once first so that nimbora-capture is built).
set -euo pipefail
cd "$(dirname "$0")/../.."
capture=${1:-build}/tools/nimbora-capture
[ -x "$capture" ] || { echo "make_stills.sh: no $capture; build it first" >&2; exit 1; }
mkdir -p docs/stills

# scene | music time, ms | lead-in, ms | options
stills=(
  "0|60000|3000|"
  "1|150000|1000|"
  "2|230000|2000|"
  "3|20000|1000|--scene 3"
  "4|12000|12000|--scene 4"
)
for s in "${stills[@]}"; do
  IFS='|' read -r scene at lead options <<< "$s"
  out=docs/stills/scene_$scene.png
  "$capture" --still "$at" --lead-in "$lead" $options -s 640x360 -o "$out"
  rm -f "docs/stills/scene_$scene.log"
  echo "make_stills.sh: $out"
done
