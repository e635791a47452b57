#!/usr/bin/env bash
# nimbora-capture writes one PNG per frame: the right number, at the right size, not
# blank, and the same images, byte for byte, when the same range is captured again.
# Ranges: across the playlist's change from scene 0 to scene 1 (the show is first
# placed at the range's start), scene 4 forced (the playlist never shows it), and one still.
. "$(dirname "$0")/capture.bash"

# name | options | frames expected
cases=(
  "across|--start 110844 --end 112844|60"
  "red_circle|--scene 4 --start 5000 --end 6000|30"
  "model|--scene 3 --start 0 --end 500|15"
)

for c in "${cases[@]}"; do
  IFS='|' read -r name options count <<< "$c"
  for run in 1 2; do
    mkdir -p "$run"
    "$CAPTURE" -o "$run/$name.png" -s 160x90 $options 2> "$run/$name.err" \
      || fail "$name, run $run: status $? ($(tail -n 1 "$run/$name.err"))"
    no_leftovers "$run"
  done
  expect_pictures "1/$name" "$count" 160 90
  for f in 1/"$name"_*.png; do
    cmp -s "$f" "2/${f#1/}" || fail "$name: $f differs between two captures"
  done
  grep -q "^--- NIMBORA ENGINE: InitGraphics() success$" "1/$name.log" || fail "$name: no engine log"
done

# One still at a time in scene 2: exactly the one file asked for.
"$CAPTURE" --still 190000 -o still.png -s 160x90 2> still.err || fail "still: status $?"
expect_pictures still 1 160 90
[ -z "$(ls still_* 2>/dev/null)" ] || fail "still: numbered files written"
no_leftovers .
echo "ok"
