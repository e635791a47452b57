#!/usr/bin/env bash
# Without a display nimbora-capture renders on an Xvfb of its own and ends it
# afterwards: after a capture, after one where ffmpeg or the engine fails, with DISPLAY
# naming a server that is not there, when asked to, and when the picture is larger than
# the display's screen (the test command's Xvfb is 1280x1024).
. "$(dirname "$0")/capture.bash"

# alive PID: an Xvfb has this pid (running, or ended but not reaped)
alive() { [ "$(cat "/proc/$1/comm" 2>/dev/null)" = Xvfb ]; }

# xvfb_of LOG: the pid of the Xvfb that the capture says it started
xvfb_of() {
  sed -n 's/^--- nimbora-capture: rendering on Xvfb :[0-9]* (pid \([0-9]*\)).*/\1/p' "$1"
}

mkdir -p fake
printf '#!/bin/sh\nhead -c 100000 >/dev/null\nexit 4\n' > fake/ffmpeg
chmod +x fake/ffmpeg

# name | DISPLAY ("-" unset, "=" as it is) | PATH in front | options | status
cases=(
  "no DISPLAY|-||-o a.png -s 160x90 --end 500|0"
  "no DISPLAY, MP4|-||-o b.mp4 -s 160x90 --end 500|0"
  "no such display|:987||-o c.png -s 160x90 --end 500|0"
  "no DISPLAY, ffmpeg fails|-|fake|-o d.mp4 -s 160x90 --end 5000|1"
  "asked for, DISPLAY or not|=||--xvfb -o g.png -s 160x90 --end 500|0"
  "picture larger than the screen|=||--still 0 -o h.png -s 1600x1200|0"
)
for c in "${cases[@]}"; do
  IFS='|' read -r name display path options status <<< "$c"
  log=$(echo "$options" | sed 's/.*-o \([a-z]*\)\..*/\1.log/')
  (
    case $display in
      -) unset DISPLAY ;;
      =) ;;
      *) export DISPLAY=$display ;;
    esac
    [ -n "$path" ] && export PATH="$PWD/$path:$PATH"
    exec "$CAPTURE" $options 2> err
  ); got=$?
  [ $got -eq "$status" ] || fail "$name: status $got, expected $status: $(cat err)"
  pid=$(xvfb_of "$log")
  [ -n "$pid" ] || fail "$name: did not start an Xvfb of its own ($log)"
  alive "$pid" && fail "$name: Xvfb $pid still there: $(cat "/proc/$pid/stat")"
  no_leftovers .
done
[ "$(ls a_*.png | wc -l)" -eq 15 ] || fail "no DISPLAY: $(ls a_*.png | wc -l) images"
[ -s b.mp4 ] || fail "no DISPLAY, MP4: no video"
[ ! -e d.mp4 ] || fail "ffmpeg fails: output left behind"

# The engine ends the process at start-up (an image it cannot load): Xvfb ends too.
mv data/gfx/scene.jpg scene.jpg
(unset DISPLAY; exec "$CAPTURE" -o f.png -s 160x90 --end 500 2> err); got=$?
mv scene.jpg data/gfx/scene.jpg
[ $got -eq 1 ] || fail "engine stops: status $got"
pid=$(xvfb_of f.log)
[ -n "$pid" ] || fail "engine stops: did not start an Xvfb of its own"
alive "$pid" && fail "engine stops: Xvfb $pid still there"

# With a display there, it is used (no Xvfb of its own).
if [ -n "${DISPLAY:-}" ]; then
  "$CAPTURE" -o e.png -s 160x90 --end 100 2> err || fail "with DISPLAY: status $?"
  [ -z "$(xvfb_of e.log)" ] || fail "started an Xvfb although DISPLAY=$DISPLAY is there"
fi
echo "ok"
