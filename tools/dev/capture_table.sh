#!/usr/bin/env bash
# The table of captures a change that should not change the show must leave
# byte-identical: a still in each of the five scenes and a 2-second run across the
# change from the cop scene to the eye scene, at 320x180, as PNGs. Writes them into
# OUT_DIR with their sha256 sums in OUT_DIR/table.sha256; with a second argument, a
# table.sha256 written before the change, it compares and says which pictures differ.
# Usage: tools/dev/capture_table.sh OUT_DIR [BEFORE.sha256]   (after building build/)
set -euo pipefail
cd "$(dirname "$0")/../.."
capture=${NIMBORA_CAPTURE:-build/tools/nimbora-capture}
[ -x "$capture" ] || { echo "capture_table.sh: no $capture; build it first" >&2; exit 1; }
out=$1
mkdir -p "$out"

# scene | music time, ms | lead-in, ms | options   (the README's stills, smaller)
stills=("0|60000|3000|" "1|150000|1000|" "2|230000|2000|" "3|20000|1000|--scene 3" "4|12000|12000|--scene 4")
for s in "${stills[@]}"; do
  IFS='|' read -r scene at lead options <<< "$s"
  "$capture" --xvfb --still "$at" --lead-in "$lead" $options -s 320x180 -o "$out/scene_$scene.png" 2>/dev/null
done
"$capture" --xvfb --start 187737 --end 189737 -s 320x180 -o "$out/change.png" 2>/dev/null
(cd "$out" && sha256sum ./*.png | sort -k2 > table.sha256)
echo "capture_table.sh: $(wc -l < "$out/table.sha256") pictures in $out/table.sha256"
if [ $# -gt 1 ]; then
  if diff "$2" "$out/table.sha256" > /dev/null; then
    echo "capture_table.sh: every picture is byte-identical to $2"
  else
    echo "capture_table.sh: these differ from $2:" >&2
    diff "$2" "$out/table.sha256" | grep '^>' | awk '{print "  " $3}' >&2
    exit 1
  fi
fi
