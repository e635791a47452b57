#!/usr/bin/env bash
# A capture whose range runs past the end of the soundtrack (the show's MP3 ends at
# 309.290 s): the pictures are all there and the sound goes on as silence to their
# length, said on one line; the same for chunks joined by the farm's join. Two ranges:
# across the music's end, and wholly after it.
. "$(dirname "$0")/capture.bash"

music=$(ffprobe -v error -show_entries format=duration -of csv=p=0 data/music/main_theme.mp3)
# name | options | frames per second | frames | first:end of the chunks
cases=(
  "across|-s 160x90 --start 308500 --end 310500|30|60|0:30 30:60"
  "after|-s 160x90 --start 309500 --end 310500 -r 25|25|25|0:15 15:25"
)
# check NAME FILE FRAMES ERR: the video holds FRAMES frames, the sound lasts as long (at
# $fps frames a second) and is silent after the music's end, and ERR says so once.
check() {
  local name=$1 file=$2 frames=$3 err=$4 got audio loudest silence
  got=$(ffprobe -v error -select_streams v:0 -count_frames -show_entries stream=nb_read_frames -of csv=p=0 "$file")
  [ "$got" = "$frames" ] || fail "$name: $got frames, not $frames"
  audio=$(ffprobe -v error -select_streams a:0 -show_entries stream=duration -of csv=p=0 "$file")
  awk -v d="$audio" -v n="$frames" -v r="$fps" 'BEGIN { exit !(d > n / r - 0.03 && d <= n / r + 0.03) }' \
    || fail "$name: sound of ${audio:-no} s for $frames frames"
  # The last 0.2 s lie after the music in both ranges: silence.
  loudest=$(ffmpeg -v info -sseof -0.2 -i "$file" -map 0:a:0 -af volumedetect -f null - 2>&1 \
    | sed -n 's/.*max_volume: \(-*[0-9.inf]*\) dB/\1/p')
  awk -v v="$loudest" 'BEGIN { exit !(v == "-inf" || v + 0 < -80) }' \
    || fail "$name: the sound after the music's end peaks at ${loudest:-?} dB"
  silence=$(grep -c "^nimbora-capture: the soundtrack ends at $(printf %.3f "$music") s, [0-9.]* s before the pictures do: the sound goes on as silence$" "$err")
  [ "$silence" = 1 ] || fail "$name: said $(cat "$err")"
}

for c in "${cases[@]}"; do
  IFS='|' read -r name options fps frames ranges <<< "$c"
  # shellcheck disable=SC2086
  "$CAPTURE" $options -o "$name.mp4" 2> "$name.err" || fail "$name: status $? ($(tail -n 1 "$name.err"))"
  check "$name" "$name.mp4" "$frames" "$name.err"
  mkdir "$name"
  for r in $ranges; do
    # shellcheck disable=SC2086
    "$CAPTURE" $options --frames "$r" -o "$name/chunk_${r%:*}_${r#*:}.mp4" 2> "$name.chunk.err" \
      || fail "$name: chunk $r: status $? ($(tail -n 1 "$name.chunk.err"))"
  done
  "$CAPTURE" --join "$name" -o "$name.joined.mp4" 2> "$name.join.err" \
    || fail "$name: join: status $? ($(tail -n 1 "$name.join.err"))"
  check "$name joined" "$name.joined.mp4" "$frames" "$name.join.err"
  no_leftovers .
done
echo "ok"
