#!/usr/bin/env bash
# nimbora-capture writes an MP4 through ffmpeg: H.264 video of the range with the
# soundtrack from the range's start, the same pictures when run again, and nothing
# left under a temporary name. The range crosses the playlist's change to scene 2.
# The soundtrack here is silence with a tone from 189.0 s of music time, so the tone
# must begin 189000 - 188237 = 763 ms into the video.
. "$(dirname "$0")/capture.bash"

ffmpeg -v error -y -f lavfi -i "aevalsrc=if(gte(t\,189)\,0.5*sin(2*PI*440*t)\,0):d=191:s=22050" \
  -c:a libmp3lame -b:a 32k data/music/main_theme.mp3 || fail "cannot make the soundtrack"

start=188237 end=190237
for run in 1 2; do
  "$CAPTURE" -o "show$run.mp4" -s 160x90 --start $start --end $end 2> "err$run" \
    || fail "run $run: status $? ($(tail -n 1 "err$run"))"
done
no_leftovers .

probe() {   # probe STREAM ENTRIES
  ffprobe -v error -select_streams "$1" -show_entries "stream=$2" -of csv=p=0 show1.mp4
}
[ "$(probe v:0 codec_name,width,height,nb_frames)" = "h264,160,90,60" ] \
  || fail "video stream: $(probe v:0 codec_name,width,height,nb_frames)"
[ "$(probe a:0 codec_name)" = "aac" ] || fail "no audio stream"
for kind in v:0 a:0; do
  duration=$(probe $kind duration)
  awk -v d="$duration" 'BEGIN { exit !(d > 1.95 && d < 2.05) }' \
    || fail "$kind lasts $duration s, expected 2"
done

# The tone starts where the music has it.
tone=$(ffmpeg -i show1.mp4 -af silencedetect=n=-30dB:d=0.2 -f null - 2>&1 \
  | sed -n 's/.*silence_end: \([0-9.]*\).*/\1/p' | head -1)
awk -v t="$tone" 'BEGIN { exit !(t > 0.733 && t < 0.793) }' \
  || fail "the tone starts at ${tone:-no time} s of the video, expected 0.763"

# The same pictures in both runs.
for run in 1 2; do
  ffmpeg -v error -i "show$run.mp4" -map 0:v -f framemd5 "frames$run" || fail "cannot decode run $run"
done
[ "$(grep -vc '^#' frames1)" -eq 60 ] || fail "decoded $(grep -vc '^#' frames1) frames"
cmp -s frames1 frames2 || fail "the two captures differ"
echo "ok"
