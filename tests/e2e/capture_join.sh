#!/usr/bin/env bash
# MP4 chunks (nimbora-capture --frames A:B -o chunk_A_B.mp4) and their join (--join):
#   a chunk is video only and every frame of it decodes from its own start (a closed
#   group of pictures that starts with a key frame); its manifest names the engine
#   build and the data tree by the sums sha256sum gives;
#   the joined video has every frame once (the count, the duration), the soundtrack
#   once, cut to the frames' length, and decodes to exactly the chunks' decoded frames;
#   a chunk stopped by a signal halfway leaves nothing and says so (status 128 + the
#   signal); a chunk killed outright leaves a partial file that its next run removes;
#   the join refuses, naming it, the first chunk missing, overlapping or mismatched, a
#   chunk whose video is not the one its manifest describes (its size, its SHA-256, or
#   garbage that a forged sum vouches for: the joined video's frames are counted), an
#   output that is one of the chunks (or a link to one), chunks of different GL
#   renderers (unless --any-renderer) and a data tree other than the chunks'; a refused
#   join leaves no video.
. "$(dirname "$0")/capture.bash"

options="-s 160x90 --start 187000 --end 191000"   # 120 frames, the cop into the eye
ranges="0:30 30:60 60:90 90:120"
mkdir chunks
for r in $ranges; do
  # shellcheck disable=SC2086
  "$CAPTURE" $options --frames "$r" -o "chunks/chunk_${r%:*}_${r#*:}.mp4" 2> "chunk_$r.err" \
    || fail "chunk $r: status $? ($(tail -n 1 "chunk_$r.err"))"
done
no_leftovers chunks

# frames FILE: the number of video frames decoded; duration FILE STREAM: seconds
frames() { ffprobe -v error -select_streams v:0 -count_frames -show_entries stream=nb_read_frames -of csv=p=0 "$1"; }
duration() { ffprobe -v error -select_streams "$2" -show_entries stream=duration -of csv=p=0 "$1"; }
# decoded FILE: one MD5 per decoded video frame
decoded() { ffmpeg -v error -i "$1" -map 0:v:0 -f framemd5 - | grep -v '^#' | awk -F, '{print $NF}'; }

# A chunk: one video stream, no sound, a key frame first, all its frames decodable.
c=chunks/chunk_30_60.mp4
[ "$(ffprobe -v error -show_entries stream=codec_type -of csv=p=0 "$c")" = video ] \
  || fail "$c: streams $(ffprobe -v error -show_entries stream=codec_type -of csv=p=0 "$c" | tr '\n' ' ')"
[ "$(ffprobe -v error -select_streams v:0 -show_entries frame=key_frame -of csv=p=0 "$c" | head -n 1 | cut -d, -f1)" = 1 ] \
  || fail "$c: the first frame is not a key frame"
[ "$(frames "$c")" = 30 ] || fail "$c: $(frames "$c") frames decode"
m=chunks/chunk_30_60.manifest
[ "$(sed -n 's/^engine //p' "$m")" = "$(sha256sum < "$CAPTURE" | cut -d' ' -f1)" ] \
  || fail "$m: engine $(sed -n 's/^engine //p' "$m") is not the capture's sha256sum"
data_sum=$(find -L data -type f | LC_ALL=C sort | xargs sha256sum | sha256sum | cut -d' ' -f1)
[ "$(sed -n 's/^data //p' "$m")" = "$data_sum" ] || fail "$m: data $(sed -n 's/^data //p' "$m"), not $data_sum"
grep -qx "frames 30 60" "$m" && grep -qx "grid 120" "$m" || fail "$m: $(cat "$m")"

# The join: 120 frames, 4 s, the sound as long, the chunks' frames.
"$CAPTURE" --join chunks -o show.mp4 2> join.err || fail "join: status $? ($(cat join.err))"
[ "$(frames show.mp4)" = 120 ] || fail "joined: $(frames show.mp4) frames"
[ "$(duration show.mp4 v:0)" = 4.000000 ] || fail "joined: video of $(duration show.mp4 v:0) s"
audio=$(duration show.mp4 a:0)
awk -v d="$audio" 'BEGIN { exit !(d > 3.97 && d <= 4.03) }' || fail "joined: sound of $audio s, not 4 s"
for r in $ranges; do decoded "chunks/chunk_${r%:*}_${r#*:}.mp4"; done > chunks.md5
decoded show.mp4 > joined.md5
[ "$(wc -l < joined.md5)" = 120 ] && cmp -s chunks.md5 joined.md5 \
  || fail "the joined video's frames are not the chunks' ($(diff chunks.md5 joined.md5 | head -3))"
no_leftovers .

# A chunk stopped halfway (Slurm cancels with SIGTERM) leaves neither its video nor its
# manifest, nor a part of either.
mkdir stopped
# stop_chunk SIGNAL ERR: a 390-frame chunk started, sent SIGNAL once its video is being
# written; its status in $status, its standard error in ERR.
stop_chunk() {
  "$CAPTURE" -s 160x90 --start 187000 --end 200000 --frames 0:390 -o stopped/chunk_0_390.mp4 2> "$2" &
  local pid=$!
  for _ in $(seq 600); do
    [ -n "$(find stopped -name '.chunk_0_390.mp4.partial-*' -size +0)" ] && break
    sleep 0.05
  done
  kill "-$1" $pid
  wait $pid
  status=$?
}
stop_chunk TERM stopped.err
[ $status -eq 143 ] && [ "$(tail -n 1 stopped.err)" = "nimbora-capture: stopped by signal 15: nothing unfinished kept" ] \
  || fail "stopped chunk: status $status, said $(tail -n 1 stopped.err)"
[ -z "$(ls -A stopped | grep -v '\.log$')" ] || fail "a stopped chunk left: $(ls -A stopped)"

# Killed outright (SIGKILL), it cannot clean up: ffmpeg still finishes its partial file.
# The next run of that chunk removes it, saying so.
stop_chunk KILL killed.err
left=$(cd stopped && ls -A | grep '\.partial-')
[ -n "$left" ] || fail "a killed chunk left no partial file: the case below tries nothing"
"$CAPTURE" -s 160x90 --start 187000 --end 200000 --frames 0:390 -o stopped/chunk_0_390.mp4 2> again.err \
  || fail "the chunk after a killed one: status $? ($(tail -n 1 again.err))"
grep -qx "nimbora-capture: removed stopped/$left, left by a run that was killed" again.err \
  || fail "the chunk after a killed one did not say it removed $left: $(head -n 3 again.err)"
no_leftovers stopped

# Refused joins: each case changes the folder, expects the message, puts it back.
refuse() {   # refuse WHAT PATTERN [JOIN OPTION...]
  local what=$1 pattern=$2
  shift 2
  rm -f refused.mp4
  "$CAPTURE" --join chunks -o refused.mp4 "$@" 2> err && fail "$what: joined"
  grep -q -- "$pattern" err || fail "$what: said $(cat err), expected $pattern"
  [ ! -e refused.mp4 ] || fail "$what: a video was left"
  no_leftovers .
}
mv chunks/chunk_30_60.manifest .
refuse "missing chunk" "nimbora-capture: frames 30 to 59 are missing: no chunk in chunks holds them"
mv chunk_30_60.manifest chunks/
mv chunks/chunk_90_120.manifest .
refuse "missing last chunk" "nimbora-capture: frames 90 to 119 are missing"
mv chunk_90_120.manifest chunks/
sed 's/^frames 30 60$/frames 25 60/' chunks/chunk_30_60.manifest > chunks/chunk_25_60.manifest
refuse "overlap" "nimbora-capture: chunk_25_60.manifest overlaps chunk_0_30.manifest: both hold frames 25 to 29"
rm chunks/chunk_25_60.manifest
cp chunks/chunk_60_90.manifest saved
sed -i 's/crf=20/crf=23/' chunks/chunk_60_90.manifest
refuse "other encoder" "nimbora-capture: chunk_60_90.manifest does not match chunk_0_30.manifest: the encoder differs"
cp saved chunks/chunk_60_90.manifest
sed -i 's/start=187000/start=187001/' chunks/chunk_60_90.manifest
refuse "other options" "chunk_60_90.manifest does not match chunk_0_30.manifest: the options differ"
cp saved chunks/chunk_60_90.manifest
sed -i 's/^renderer .*/renderer another kind of node/' chunks/chunk_60_90.manifest
refuse "other renderer" "chunk_60_90.manifest was drawn by \"another kind of node\""
"$CAPTURE" --join chunks -o mixed.mp4 --any-renderer 2> err || fail "--any-renderer: status $? ($(cat err))"
[ "$(frames mixed.mp4)" = 120 ] || fail "--any-renderer: $(frames mixed.mp4) frames"
cp saved chunks/chunk_60_90.manifest
cp chunks/chunk_90_120.mp4 saved.mp4
head -c 1000 saved.mp4 > chunks/chunk_90_120.mp4
refuse "cut video" "chunk_90_120.manifest: its video chunk_90_120.mp4 has 1000 bytes"
cp saved.mp4 chunks/chunk_90_120.mp4
# Damaged chunks: bytes of the right size that are not the video, first as they come,
# then with a manifest that vouches for them (ffmpeg skips such a file and says status 0).
cp chunks/chunk_90_120.manifest saved.manifest
head -c "$(stat -c %s saved.mp4)" /dev/urandom > chunks/chunk_90_120.mp4
refuse "garbage of the right size" "chunk_90_120.manifest: its video chunk_90_120.mp4 is not the one it describes: SHA-256 "
sed -i "s/^output \([^ ]*\) \([0-9]*\) .*/output \1 \2 $(sha256sum < chunks/chunk_90_120.mp4 | cut -d' ' -f1)/" chunks/chunk_90_120.manifest
refuse "garbage its manifest vouches for" "chunk_90_120.manifest: its video does not read as a video"
sed -i 's/^\(output [^ ]* [0-9]*\) .*/\1/' chunks/chunk_90_120.manifest
cp saved.mp4 chunks/chunk_90_120.mp4
refuse "a manifest without the video's sum" "chunk_90_120.manifest: no SHA-256 of its video chunk_90_120.mp4 in it"
cp saved.manifest chunks/chunk_90_120.manifest
# The output may not be one of the join's own inputs: a chunk, or a link to one.
ln -s chunks/chunk_30_60.mp4 link.mp4
for out in chunks/chunk_0_30.mp4 link.mp4 chunks/chunk_90_120.manifest.mp4; do
  [ "$out" = chunks/chunk_90_120.manifest.mp4 ] && ln -s chunk_90_120.manifest "$out"
  refuse "output $out" "nimbora-capture: cannot write $out: it is the input chunks/chunk_" -o "$out"
done
rm link.mp4 chunks/chunk_90_120.manifest.mp4
no_leftovers chunks
cmp -s saved chunks/chunk_60_90.manifest && cmp -s saved.mp4 chunks/chunk_90_120.mp4 \
  || fail "a refused join changed a chunk"
echo "another scene" > data/gfx/extra.txt
refuse "other data" "the data tree here .* is not the one the chunks were drawn from"
rm data/gfx/extra.txt
"$CAPTURE" --join chunks -o again.mp4 2> err || fail "put back: status $? ($(cat err))"
echo "ok"
