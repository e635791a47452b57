#!/usr/bin/env bash
# nimbora-capture refuses bad input with one clear message and a non-zero status, and
# leaves no file under the output's name nor under a temporary one: unknown options,
# an empty range, a zero size, an unwritable path, no ffmpeg, an ffmpeg that fails
# (at once or halfway), an output that must not be replaced (a folder, a link to an input
# or to a device, a FIFO), options of chunked renders that do not go together, an engine
# that stops at start-up, and a missing soundtrack.
. "$(dirname "$0")/capture.bash"

mkdir -p fake/none fake/refuses fake/dies
printf '#!/bin/sh\necho "ffmpeg: refused" >&2\nexit 3\n' > fake/refuses/ffmpeg
printf '#!/bin/sh\nhead -c 100000 >/dev/null\necho "ffmpeg: died" >&2\nexit 4\n' > fake/dies/ffmpeg
chmod +x fake/*/ffmpeg
ln -s "$(command -v ffprobe)" fake/refuses/ffprobe   # only ffmpeg is stood in for
ln -s "$(command -v ffprobe)" fake/dies/ffprobe
mkdir -p fake/no_ffprobe && ln -s "$(command -v ffmpeg)" fake/no_ffprobe/ffmpeg
touch afile
mkdir adir.mp4
# Outputs that must not be replaced: a link to the soundtrack (an input), a link to a
# device, a FIFO where the first picture goes.
ln -s data/music/main_theme.mp3 music.mp4
ln -s /dev/null null.mp4
mkfifo fifo_000000.png
real_path=$PATH

# name | PATH in front | options | status | first line of the message (a grep pattern)
cases=(
  "unknown long option||--bogus|2|unknown option '--bogus'"
  "unknown short option||-x|2|unknown option '-x'"
  "stray argument||out.mp4|2|unexpected argument 'out.mp4'"
  "start after end||--start 5000 --end 1000|2|the start (5000 ms) must come before the end (1000 ms)"
  "start equals end||--start 1000 --end 1000|2|the start (1000 ms) must come before the end (1000 ms)"
  "start after the show||--start 400000|2|the start (400000 ms) must come before the end (300000 ms)"
  "zero width||-s 0x90|2|--size: width and height must be 1 to"
  "zero height||-s 160x0|2|--size: width and height must be 1 to"
  "size not a size||-s big|2|--size wants WIDTHxHEIGHT"
  "odd size for MP4||-s 161x90|2|--size: an MP4 (H.264, 4:2:0) needs an even width and height"
  "negative time||--start -5|2|--start wants a time in ms"
  "scene out of range||--scene 5|2|--scene wants a whole number from 0 to 4"
  "still as MP4||--still 1000 -o out.mp4|2|--still writes a PNG"
  "unknown output kind||-o out.avi|2|unknown kind of output 'out.avi'"
  "frames past the grid||-s 160x90 --end 1000 --frames 0:31 -o out.png|2|--frames 0:31: these options render 30 frames (0:30)"
  "frames not a range||--frames 5:5|2|--frames wants FIRST:END, whole frame numbers with FIRST < END, not '5:5'"
  "frames and a still||--still 1000 --frames 0:1 -o out.png|2|--frames and --still do not go together"
  "state without frames||--state st|2|--state goes with --frames"
  "plan without a chunk size||--plan|2|--plan needs --chunk-frames N"
  "plan with an output||--plan --chunk-frames 30 -o out.mp4|2|--plan writes no pictures"
  "chunk size alone||--chunk-frames 30|2|--chunk-frames goes with --plan, --state-pass or --check-state"
  "check-state without a chunk size||--check-state st|2|--check-state needs --chunk-frames N"
  "join with picture options||--join . -s 160x90|2|--join takes the chunks' own options"
  "join of no folder||--join nodir -o out.mp4|1|cannot join nodir: No such file or directory"
  "any renderer alone||--any-renderer|2|--any-renderer goes with --join"
  "missing directory||-o nodir/out.mp4 -s 160x90 --end 500|1|cannot write nodir/out.mp4"
  "path under a file||-o afile/out.png -s 160x90 --end 500|1|cannot write afile/out.png"
  "output is a directory||-o adir.mp4 -s 160x90 --end 500|1|cannot write adir.mp4: it is a directory"
  "output is a link to the soundtrack||-o music.mp4 -s 160x90 --end 500|1|cannot write music.mp4: it is the input data/music/main_theme.mp3"
  "output is a link to a device||-o null.mp4 -s 160x90 --end 500|1|cannot write null.mp4: it is a device or other special file"
  "a picture's name is a FIFO||-o fifo.png -s 160x90 --end 100|1|cannot write fifo_000000.png: it is a device or other special file"
  "no ffmpeg|fake/none|-o out.mp4 -s 160x90 --end 500|1|an MP4 needs ffmpeg, which is not on the PATH"
  "no ffprobe|fake/no_ffprobe|-o out.mp4 -s 160x90 --end 500|1|an MP4 with sound needs ffprobe (of the ffmpeg package), which is not on the PATH"
  "ffmpeg refuses|fake/refuses|-o out.mp4 -s 160x90 --end 500|1|ffmpeg failed (status 3); its messages are in out.log"
  "ffmpeg dies halfway|fake/dies|-o out.mp4 -s 160x90 --end 5000|1|ffmpeg failed (status 4); its messages are in out.log"
)

for c in "${cases[@]}"; do
  IFS='|' read -r name path options status message <<< "$c"
  rm -f out.mp4 out.log err
  if [ -n "$path" ]; then
    # Only the fake ffmpeg, or none, on the PATH.
    PATH="$PWD/$path" "$CAPTURE" $options 2> err; got=$?
  else
    "$CAPTURE" $options 2> err; got=$?
  fi
  PATH=$real_path
  [ $got -eq "$status" ] || fail "$name: status $got, expected $status; said: $(cat err)"
  grep -v '^\[' err | head -1 | grep -qF -- "nimbora-capture: $message" \
    || fail "$name: said [$(head -1 err)], expected [nimbora-capture: $message]"
  [ "$(grep -vc '^\[' err)" -le 2 ] || fail "$name: more than one message: $(cat err)"
  [ ! -e out.mp4 ] && [ ! -e out.avi ] && [ ! -e nodir ] || fail "$name: output left behind"
  no_leftovers .
  no_leftovers fake
done

[ "$(readlink music.mp4)" = data/music/main_theme.mp3 ] && [ "$(readlink null.mp4)" = /dev/null ] &&
  [ -p fifo_000000.png ] && cmp -s data/music/main_theme.mp3 "$NIMBORA_SOURCE_DIR/data/music/main_theme.mp3" \
  || fail "a refused output was replaced: $(ls -l music.mp4 null.mp4 fifo_000000.png)"

# The failing ffmpeg's own words are in the log.
grep -q "^ffmpeg: died$" out.log || fail "ffmpeg's message is not in out.log"

# A start-up stage of the engine that ends the process (an image it cannot load): its
# last log line, the file and the reason, is the message.
mv data/gfx/scene.jpg scene.jpg
"$CAPTURE" -o out.mp4 -s 160x90 --end 500 2> err; got=$?
mv scene.jpg data/gfx/scene.jpg
[ $got -eq 1 ] || fail "engine stops: status $got"
grep -qx 'nimbora-capture: the engine stopped the capture; last line of out.log: nimbora: data/gfx/scene.jpg: No such file or directory' err \
  || fail "engine stops: said [$(cat err)]"
[ "$(wc -l < err)" -eq 1 ] || fail "engine stops: more than one message: $(cat err)"
[ ! -e out.mp4 ] || fail "engine stops: output left behind"
no_leftovers .

# An MP4 needs the soundtrack.
rm data/music/main_theme.mp3
"$CAPTURE" -o out.mp4 -s 160x90 --end 500 2> err; got=$?
[ $got -eq 1 ] || fail "no soundtrack: status $got"
grep -q "^nimbora-capture: cannot read the soundtrack data/music/main_theme.mp3" err \
  || fail "no soundtrack: said [$(cat err)]"
[ ! -e out.mp4 ] || fail "no soundtrack: output left behind"
no_leftovers .
echo "ok"
