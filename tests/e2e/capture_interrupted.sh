#!/usr/bin/env bash
# A capture stopped by SIGINT or SIGTERM while it writes an MP4 keeps the frames written
# so far: a finished, playable video under the requested name (nothing under a
# temporary one), the frame count and music time range it holds on standard error,
# and the status 128 + the signal's number.
. "$(dirname "$0")/capture.bash"

# signal | its number
signals=("INT|2" "TERM|15")
for row in "${signals[@]}"; do
  IFS='|' read -r name number <<< "$row"
  rm -f show.mp4
  "$CAPTURE" -o show.mp4 -s 160x90 --fps 30 2> err &
  pid=$!
  # Stop it once ffmpeg has written some of the video (frames have gone through it).
  for _ in $(seq 600); do
    partial=$(find . -maxdepth 1 -name '.show.mp4.partial-*' -size +64k | head -1)
    [ -n "$partial" ] && break
    kill -0 $pid 2>/dev/null || fail "SIG$name: the capture ended early: $(cat err)"
    sleep 0.1
  done
  [ -n "$partial" ] || { kill -KILL $pid; fail "SIG$name: no video is being written"; }
  kill -"$name" $pid
  wait $pid; status=$?
  [ $status -eq $((128 + number)) ] || fail "SIG$name: status $status: $(cat err)"
  no_leftovers .
  [ -f show.mp4 ] || fail "SIG$name: no show.mp4"

  said=$(grep "^nimbora-capture: stopped by signal $number: wrote show.mp4: " err) \
    || fail "SIG$name: no summary: $(cat err)"
  frames=$(sed -n 's/.*wrote show\.mp4: \([0-9]*\) of 9000 frames, music time 0\.000 ms to \([0-9.]*\) ms$/\1 \2/p' <<< "$said")
  read -r count until <<< "$frames"
  [ -n "$count" ] && [ "$count" -gt 0 ] && [ "$count" -lt 9000 ] || fail "SIG$name: summary [$said]"
  awk -v c="$count" -v u="$until" 'BEGIN { exit !(u > c * 1000 / 30 - 0.01 && u < c * 1000 / 30 + 0.01) }' \
    || fail "SIG$name: $count frames do not end at $until ms"

  # The video holds exactly those frames, decodes without an error, and its sound
  # ends with its pictures.
  probe=$(ffprobe -v error -select_streams v:0 -count_frames \
    -show_entries stream=codec_name,width,height,nb_read_frames -of csv=p=0 show.mp4) \
    || fail "SIG$name: ffprobe cannot read show.mp4"
  [ "$probe" = "h264,160,90,$count" ] || fail "SIG$name: video stream [$probe], expected $count frames"
  errors=$(ffmpeg -v error -i show.mp4 -f null - 2>&1)
  [ -z "$errors" ] || fail "SIG$name: decoding errors: $errors"
  audio=$(ffprobe -v error -select_streams a:0 -show_entries stream=duration -of csv=p=0 show.mp4)
  awk -v a="$audio" -v c="$count" 'BEGIN { exit !(a > c / 30 - 0.1 && a < c / 30 + 0.1) }' \
    || fail "SIG$name: the sound lasts ${audio:-no} s for $count frames"
done
echo "ok"
