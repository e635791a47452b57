#!/usr/bin/env bash
# The audio inputs in captures are a pure function of music time. The last pass is
# tests/fixtures/audio_inputs/input_bits.fs, which draws every input's bits and nothing
# else, over the show's soundtrack where its first onsets are (29.8 s on). Captures at 30
# and at 60 fps from 29 s, and one that starts at 30 s (a seek into the middle of the
# others), give the same bytes on every frame that lands on the same music time: frame i
# at 30 fps, frame 2i at 60 fps, frame i - 30 from 30 s. The capture waits for the
# analysis: its log has the ready line before the first frame.
. "$(dirname "$0")/capture.bash"

inputs=$NIMBORA_SOURCE_DIR/tests/fixtures/audio_inputs
cp "$inputs/data/shaders/vhs.vs" data/shaders/vhs.vs
cp "$inputs/input_bits.fs" data/shaders/vhs.fs

# name | options | frames
cases=(
  "at30|--fps 30 --start 29000 --end 31000|60"
  "at60|--fps 60 --start 29000 --end 31000|120"
  "from30s|--fps 30 --start 30000 --end 31000|30"
)
for c in "${cases[@]}"; do
  IFS='|' read -r name options count <<< "$c"
  mkdir "$name"
  # shellcheck disable=SC2086
  "$CAPTURE" -o "$name/f.png" -s 128x72 $options 2> "$name.err" ||
    fail "$name: status $? ($(tail -n 1 "$name.err"))"
  n=$(ls "$name"/f_*.png | wc -l)
  [ "$n" = "$count" ] || fail "$name: $n frames, expected $count"
  ready=$(grep -n '^--- NIMBORA ENGINE: StartAudioAnalysis("data/music/main_theme.mp3") ready: ' "$name/f.log" | cut -d: -f1)
  first=$(grep -n '^--- nimbora-capture: [0-9]* frames of ' "$name/f.log" | cut -d: -f1)
  [ -n "$ready" ] && [ -n "$first" ] && [ "$ready" -lt "$first" ] ||
    fail "$name: the log has no ready line before the frames (ready at line ${ready:-none}, frames at ${first:-none})"
done

frame() { printf '%s/f_%06d.png' "$1" "$2"; }
for i in $(seq 0 59); do
  cmp -s "$(frame at30 "$i")" "$(frame at60 $((2 * i)))" ||
    fail "frame $i at 30 fps and frame $((2 * i)) at 60 fps differ ($((29000 + i * 100 / 3)) ms)"
done
for i in $(seq 30 59); do
  cmp -s "$(frame at30 "$i")" "$(frame from30s $((i - 30)))" ||
    fail "frame $i at 30 fps and frame $((i - 30)) from 30 s differ"
done

# The pictures hold the inputs (not zeros nor one picture over and over): the level is
# above 0 on every frame, an onset reads close to 1 on some, every frame differs from
# the one before, and the spectrum's bytes match the linear spectrum they come from.
python3 - "$NIMBORA_SOURCE_DIR/tests/e2e" at30/f_*.png <<'EOF' || fail "the pictures do not hold the inputs"
import math, struct, sys
sys.path.insert(0, sys.argv[1])
from read_png import read_png

def decode(path):
    width, height, rows = read_png(path)
    assert (width, height) == (128, 72), (path, width, height)
    assert all(p == (255, 255, 255) for p in rows[0] + rows[-1]), path + ": the pass does not cover the picture"
    pixels = [p for row in reversed(rows[1:-1]) for p in row]   # from the bottom left
    def value(i):
        a, b = pixels[2 * i], pixels[2 * i + 1]
        return struct.unpack("<f", bytes([a[0], a[1], a[2], b[0]]))[0]
    fft = [value(i) for i in range(1024)]
    spectrum = [pixels[6144 + k][0] for k in range(512)]
    floats = [value(3328 + i) for i in range(5)]   # level, bass, mid, treble, onset
    return fft, spectrum, floats

frames = [decode(path) for path in sys.argv[2:]]
assert all(f[2][0] > 0.0 for f in frames), "a frame with level 0"
# (the first frame after the onset at 29.79 s comes about 10 ms after it: e^(-10/100))
assert max(f[2][4] for f in frames) > 0.8, "no onset in %d frames" % len(frames)
assert all(a != b for a, b in zip(frames, frames[1:])), "two frames in a row are the same"
for fft, spectrum, _ in frames:
    for k in range(512):
        db = 20 * math.log10(max(fft[k], 1e-12))
        want = min(255, max(0, round((db + 100) / 70 * 255)))
        assert abs(spectrum[k] - want) <= 1, (k, fft[k], spectrum[k], want)
print("the inputs: %d frames decoded" % len(frames))
EOF
echo "ok"
