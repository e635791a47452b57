#!/usr/bin/env bash
# A capture of the click track (tests/fixtures/audio/clicks.mp3 as the soundtrack) with
# the example program of tests/fixtures/audio_inputs as the last pass: its onset square
# (top right, 1.25 x audio_onset) lights up on the first frame at or after each click
# of clicks.txt, and on no other frame does it grow brighter.
# The frames start at 0 ms, 30 a second, so five of the clicks (700, 1800, 2900, 3800
# and 5100 ms) fall exactly on a frame: that frame is the one lit.
. "$(dirname "$0")/capture.bash"

fixtures=$NIMBORA_SOURCE_DIR/tests/fixtures
cp "$fixtures"/audio_inputs/data/shaders/vhs.{vs,fs} data/shaders/
cp "$fixtures/audio/clicks.mp3" data/music/main_theme.mp3

mkdir flash
"$CAPTURE" -o flash/f.png -s 160x90 --fps 30 --start 0 --end 5800 2> err ||
  fail "status $? ($(tail -n 1 err))"
grep -qE '^--- NIMBORA ENGINE: StartAudioAnalysis\("data/music/main_theme.mp3"\) ready: 6\.00 s of audio in .*, 11 onsets, ' flash/f.log ||
  fail "no ready line with the 11 onsets in the capture's log"

# The square's red byte in every frame, at x 150, y 8 (from the top).
ffmpeg -v error -i flash/f_%06d.png -vf crop=1:1:150:8 -f rawvideo -pix_fmt rgb24 - > square ||
  fail "ffmpeg cannot read the frames"
python3 - square "$fixtures/audio/clicks.txt" <<'EOF' || fail "the flash is not where the clicks are"
import sys
data = open(sys.argv[1], "rb").read()
red = list(data[0::3])
clicks = [int(line) for line in open(sys.argv[2]) if line.strip()]
start, fps = 0.0, 30
frames = len(red)
assert frames == 174, frames

def first_at_or_after(ms):
    i = 0
    while start + i * 1000.0 / fps < ms:
        i += 1
    return i

lit = [first_at_or_after(c) for c in clicks]
on_a_frame = [c for c, i in zip(clicks, lit) if start + i * 1000.0 / fps == c]
assert on_a_frame == [700, 1800, 2900, 3800, 5100], on_a_frame
for c, i in zip(clicks, lit):
    assert red[i] >= 200, "click at %d ms: frame %d (%.1f ms) reads %d, not lit" % (c, i, start + i * 1000.0 / fps, red[i])
    assert red[i - 1] <= 16, "click at %d ms: frame %d before it reads %d" % (c, i - 1, red[i - 1])
brighter = [i for i in range(frames) if red[i] > (red[i - 1] if i > 0 else 0)]
assert brighter == lit, "brighter on frames %s, expected %s" % (brighter, lit)
print("flash on frames %s" % lit)
EOF
echo "ok"
