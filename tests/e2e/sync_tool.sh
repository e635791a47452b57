#!/usr/bin/env bash
# nimbora-sync on the fixtures of tests/fixtures/sync:
#   dump   equals the reviewed golden dump of all_events.mid, byte for byte
#   check  every kind of line that makes no entry, and the warnings (expected output
#          checked in, status 1); a clean mapping (status 0); a full table
#   plot   a PNG of the expected size whose trigger ticks, parameter steps and scene
#          lines stand in the right lanes and columns (decoded by read_png.py); with a
#          playlist file, its scenes (scene files by name) and end, and its refusals
#   tracks the sync tracks of a fixture data tree (tests/fixtures/rocket) with their
#          keys; a damaged track file refused by name (status 1); their lanes in plot
#   errors missing, unreadable and wrong files and bad usage: status 2, a message on
#          standard error, nothing on standard output
set -uo pipefail
: "${NIMBORA_SOURCE_DIR:?}" "${NIMBORA_BUILD_DIR:?}"
tool=$NIMBORA_BUILD_DIR/tools/nimbora-sync
fixtures=$NIMBORA_SOURCE_DIR/tests/fixtures/sync
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

passed=0
failed=0
pass() { passed=$((passed + 1)); }
fail() { echo "FAIL: $*"; failed=$((failed + 1)); }

# run NAME STATUS ARGS...: runs the tool in the fixture directory, output in
# $work/NAME.out and $work/NAME.err; checks the exit status.
run() {
  local name=$1 expected=$2 status
  shift 2
  (cd "$fixtures" && "$tool" "$@") > "$work/$name.out" 2> "$work/$name.err"
  status=$?
  if [ "$status" -eq "$expected" ]; then pass; else
    fail "$name: exit status $status, expected $expected"; cat "$work/$name.err"
  fi
}

# No engine log line may reach the tool's own output.
quiet() {
  if grep -qE '^--- NIMBORA ENGINE|^# Track|^track #|maps to shader param|-> noteon' "$work/$1.out"; then
    fail "$1: engine log in the output"; else pass; fi
}

# ---------------------------------------------------------------- dump
run dump 0 dump all_events.mid
if cmp -s "$fixtures/all_events.golden.txt" "$work/dump.out"; then pass; else
  fail "dump differs from all_events.golden.txt"
  diff "$fixtures/all_events.golden.txt" "$work/dump.out" | head -20
fi

# ---------------------------------------------------------------- tracks
rocket=$NIMBORA_SOURCE_DIR/tests/fixtures/rocket
cp -r "$rocket/data" "$work/data"
(cd "$work" && "$tool" tracks "$fixtures/tool.mid") > "$work/tracks.out" 2> "$work/tracks.err"
status=$?
expected='2 sync tracks in data/shaders/; 120.000 BPM, 8 rows per beat (62.500 ms per row)
track "fade" (sync_fade in fixture.fs): 5 keys from data/sync/sync_fade.track
  row      0       0.000 s  0            smooth
  row   1200      75.000 s  1            linear
  row   2400     150.000 s  0.2          ramp
  row   3600     225.000 s  1            step
  row   4400     275.000 s  0            linear
track "camera_x" (sync_camera_x in fixture.fs): 5 keys from data/sync/sync_camera_x.track'
if [ "$status" -eq 0 ] && [ "$(head -n 8 "$work/tracks.out")" = "$expected" ]; then pass; else
  fail "tracks: status $status"; cat "$work/tracks.out" "$work/tracks.err"
fi

(cd "$work" && "$tool" plot "$fixtures/tool.mid" "$fixtures/tool_clean.txt" "$work/lanes.png") > "$work/lanes.out" 2>&1
python3 - "$work/lanes.png" "$NIMBORA_SOURCE_DIR/tests/e2e" <<'EOF' && pass || fail "plot: no track lanes"
import sys
sys.path.insert(0, sys.argv[2])
from read_png import read_png
width, height, rows = read_png(sys.argv[1])
assert (width, height) == (1600, 50 + 18 * 34 + 34), (width, height)
def orange_in(lane):
    top = 50 + lane * 34
    return sum(1 for y in range(top, top + 34) for x in range(144, 1584)
               if rows[y][x] == (220, 120, 0))
assert orange_in(16) > 1000 and orange_in(17) > 1000, (orange_in(16), orange_in(17))
assert orange_in(15) == 0
EOF

head -c 13 "$rocket/data/sync/sync_fade.track" > "$work/data/sync/sync_fade.track"
(cd "$work" && "$tool" tracks) > "$work/damaged.out" 2>&1
status=$?
if [ "$status" -eq 1 ] && grep -qF '"data/sync/sync_fade.track" refused: key count beyond the file (5)' "$work/damaged.out" &&
   grep -qF 'track "fade" (sync_fade in fixture.fs): 0 keys' "$work/damaged.out"; then pass; else
  fail "tracks with a damaged file: status $status"; cat "$work/damaged.out"
fi
rm -rf "$work/data"

# ---------------------------------------------------------------- check
run dropped 1 check tool.mid tool_dropped.txt
if cmp -s "$fixtures/tool_dropped.expected.txt" "$work/dropped.out"; then pass; else
  fail "check of tool_dropped.txt differs from tool_dropped.expected.txt"
  diff "$fixtures/tool_dropped.expected.txt" "$work/dropped.out"
fi
quiet dropped

run clean 0 check tool.mid tool_clean.txt
if [ "$(tail -n 1 "$work/clean.out")" = "3 lines: 3 make an entry, 0 make none; 0 warnings" ] &&
   ! grep -q ": no entry:\|warning:" "$work/clean.out"; then pass; else
  fail "check of tool_clean.txt:"; cat "$work/clean.out"
fi
quiet clean

# 1001 matching lines: the last finds the table full.
for i in $(seq 1001); do echo "0,kick,trig"; done > "$work/full.txt"
run full 1 check tool.mid "$work/full.txt"
if grep -qxF '  line 1001 "0,kick,trig": no entry: the mapping table is full (1000 entries)' "$work/full.out" &&
   [ "$(grep -c ': no entry:' "$work/full.out")" -eq 1 ] &&
   [ "$(tail -n 1 "$work/full.out")" = "1001 lines: 1000 make an entry, 1 make none; 999 warnings" ]; then
  pass; else fail "check of a full table:"; tail -n 3 "$work/full.out"
fi

# ---------------------------------------------------------------- plot
run plot 0 plot tool.mid tool_clean.txt "$work/plot.png"
quiet plot
python3 - "$work/plot.png" "$work/plot.out" "$NIMBORA_SOURCE_DIR/tests/e2e" <<'EOF' && pass || fail "plot: the picture above is wrong"
import re
import sys

png, summary, here = sys.argv[1:4]
sys.path.insert(0, here)
from read_png import read_png

text = open(summary).read()
size = re.search(r'wrote ".*", (\d+)x(\d+)', text)
layout = re.search(r"music time 0 to (\d+) ms at x (\d+) to (\d+); slot lanes (\d+) px high, "
                   r"slot 0 at y (\d+)", text)
assert size and layout, "plot summary lacks its size or layout:\n" + text
end, x0, x1, lane, y0 = map(int, layout.groups())
width, height, rows = read_png(png)
assert (width, height) == (1600, 628), (width, height)
assert (width, height) == tuple(map(int, size.groups())), "summary and file disagree"
assert end == 300000, end
assert "logic step every 10 ms: 30001 steps; 3 mapping entries" in text, text
assert "scenes: lead mask from 0 ms, cop from 111844 ms, eye from 188737 ms, end from 300000 ms" in text, text

def x_of(ms):
    return x0 + ms * (x1 - x0 + 1) // end

TRIGGER, PARAM, SCENE = (210, 40, 30), (30, 80, 200), (0, 140, 70)
marks = {TRIGGER: {}, PARAM: {}, SCENE: set()}   # lane -> {x: [y]}, scene: columns
colors = set()
for y in range(y0, y0 + 16 * lane):
    row = rows[y]
    for x in range(x0, x1 + 2):
        c = row[x]
        colors.add(c)
        if c in (TRIGGER, PARAM):
            marks[c].setdefault((y - y0) // lane, {}).setdefault(x, []).append(y)
        elif c == SCENE:
            marks[SCENE].add(x)
assert len(colors) >= 5, "the lanes are blank: %s" % colors

# Trigger ticks: kick (slot 0) and lead 2 (slot 5), at their notes' due times only.
ticks = {slot: sorted(xs) for slot, xs in marks[TRIGGER].items()}
expected = {0: [x_of(t) for t in (24240, 60600, 121200, 242400)], 5: [x_of(72720)]}
assert ticks == expected, "trigger ticks %s, expected %s" % (ticks, expected)

# Parameter steps: pad (slot 1) only; higher values stand higher.
assert set(marks[PARAM]) == {1}, "parameter marks in lanes %s" % sorted(marks[PARAM])
steps = marks[PARAM][1]
def level(ms):
    return min(steps[x_of(ms)])
assert level(100000) < level(50000) < level(10000), (level(100000), level(50000), level(10000))
assert level(10000) == y0 + 2 * lane - 1 - 4, "value 0 at the lane's foot"
assert level(100000) == y0 + lane + 4, "value 127 at the lane's head"
assert x_of(280000) not in steps, "after the end of the track the slot holds -1"

# Scene lines: the playlist's boundaries.
scene_columns = sorted(marks[SCENE])
expected = [x_of(t) for t in (0, 111844, 188737, 300000)]
assert scene_columns == expected, "scene lines at %s, expected %s" % (scene_columns, expected)
print("plot: ticks, steps and scene lines as expected")
EOF

# With a playlist file where it runs (data/playlist.txt): its entries, scene files by
# their names (read by their headers), and its end.
mkdir -p "$work/show/data/scenes"
cp "$NIMBORA_SOURCE_DIR/tests/fixtures/isf/generator.fs" "$work/show/data/scenes/rings.fs"
cp "$NIMBORA_SOURCE_DIR/tests/fixtures/isf_show/filter.fs" "$work/show/data/scenes/over the cop.fs"
printf '0 rings\n50000 1\n90000 "over the cop" inputImage=scene:1\n200000 end\n' > "$work/show/data/playlist.txt"
(cd "$work/show" && "$tool" plot "$fixtures/tool.mid" "$fixtures/tool_clean.txt" "$work/files.png") \
  > "$work/files.out" 2> "$work/files.err"
status=$?
python3 - "$work/files.png" "$work/files.out" "$NIMBORA_SOURCE_DIR/tests/e2e" <<'EOF2' && [ $status -eq 0 ] && pass \
  || { fail "plot with a playlist file: status $status"; cat "$work/files.err"; }
import re
import sys

png, summary, here = sys.argv[1:4]
sys.path.insert(0, here)
from read_png import read_png

text = open(summary).read()
assert "scenes: rings from 0 ms, cop from 50000 ms, over the cop from 90000 ms, end from 200000 ms" in text, text
end, x0, x1, lane, y0 = map(int, re.search(r"music time 0 to (\d+) ms at x (\d+) to (\d+); slot lanes "
                                           r"(\d+) px high, slot 0 at y (\d+)", text).groups())
width, height, rows = read_png(png)
columns = sorted({x for x in range(x0, x1 + 2) if rows[y0 + lane // 2][x] == (0, 140, 70)})
expected = [x0 + t * (x1 - x0 + 1) // end for t in (0, 50000, 90000, 200000)]
assert columns == expected, "scene lines at %s, expected %s" % (columns, expected)
EOF2
quiet files
# A playlist file or a scene file the show would refuse: the plot refuses it (status 2).
printf '0 rings\n50000 rings rings=slot:99\n200000 end\n' > "$work/show/data/playlist.txt"
(cd "$work/show" && "$tool" plot "$fixtures/tool.mid" "$fixtures/tool_clean.txt" "$work/x.png") > "$work/bad.out" 2> "$work/bad.err"
status=$?
if [ $status -eq 2 ] && grep -qx 'nimbora-sync: data/playlist.txt: line 2: .*' "$work/bad.err" && [ ! -s "$work/bad.out" ]; then
  pass; else fail "plot with a broken playlist: status $status"; cat "$work/bad.out" "$work/bad.err"; fi
printf '0 rings\n50000 missing\n200000 end\n' > "$work/show/data/playlist.txt"
(cd "$work/show" && "$tool" plot "$fixtures/tool.mid" "$fixtures/tool_clean.txt" "$work/x.png") > "$work/bad.out" 2> "$work/bad.err"
status=$?
if [ $status -eq 2 ] && grep -qx 'nimbora-sync: data/scenes/missing.fs: No such file or directory' "$work/bad.err"; then
  pass; else fail "plot with a missing scene file: status $status"; cat "$work/bad.out" "$work/bad.err"; fi

run coarse 0 plot tool.mid tool_clean.txt "$work/coarse.png" --step 50
if grep -qF "logic step every 50 ms: 6001 steps" "$work/coarse.out"; then pass; else
  fail "plot --step 50:"; cat "$work/coarse.out"
fi

# ---------------------------------------------------------------- errors
printf 'not a MIDI file\n' > "$work/text.mid"
mkdir "$work/folder"
# name status message args...
while IFS='|' read -r name status message args; do
  # shellcheck disable=SC2086
  run "$name" "$status" $args
  if [ -s "$work/$name.out" ]; then fail "$name: wrote to standard output"; fi
  if grep -qF -- "$message" "$work/$name.err"; then pass; else
    fail "$name: expected [$message] on standard error, got:"; cat "$work/$name.err"
  fi
done <<EOF
no_arguments|2|usage: nimbora-sync dump FILE.mid|
unknown_command|2|nimbora-sync: unknown command "frob"|frob all_events.mid
dump_too_many|2|nimbora-sync: wrong arguments for dump|dump all_events.mid extra
check_too_few|2|nimbora-sync: wrong arguments for check|check tool.mid
plot_too_few|2|nimbora-sync: wrong arguments for plot|plot tool.mid tool_clean.txt
unknown_option|2|nimbora-sync: unknown option "--frob"|dump all_events.mid --frob
bad_step|2|nimbora-sync: --step takes whole ms from 1 to 1000|plot tool.mid tool_clean.txt x.png --step 0
step_for_dump|2|nimbora-sync: wrong arguments for dump|dump all_events.mid --step 5
missing_midi|2|nimbora-sync: cannot read MIDI file "missing.mid": No such file or directory|dump missing.mid
folder_midi|2|nimbora-sync: cannot read MIDI file "$work/folder": not a regular file|check $work/folder tool_clean.txt
text_midi|2|nimbora-sync: "$work/text.mid" is not a Standard MIDI File the reader accepts|dump $work/text.mid
missing_mapping|2|nimbora-sync: cannot read mapping file "missing.txt": No such file or directory|check tool.mid missing.txt
plot_missing_mapping|2|nimbora-sync: cannot read mapping file "missing.txt"|plot tool.mid missing.txt $work/x.png
plot_unwritable|2|nimbora-sync: cannot write "$work/no/such/dir/x.png"|plot tool.mid tool_clean.txt $work/no/such/dir/x.png
EOF

# A file without read permission. Root reads it all the same, so the call runs as an
# unprivileged user (nobody, from a copy of the tool it can reach).
. "$NIMBORA_SOURCE_DIR/tests/e2e/lib_unprivileged.bash"
cp "$fixtures/tool.mid" "$work/locked.mid" && chmod 000 "$work/locked.mid"
as_unprivileged_in "$work" "$tool" dump locked.mid > "$work/locked.out" 2> "$work/locked.err"
status=$?
if [ $status -eq 2 ] && [ "$(cat "$work/locked.err")" = 'nimbora-sync: cannot read MIDI file "locked.mid": Permission denied' ] &&
   [ ! -s "$work/locked.out" ]; then pass; else
  fail "locked: status $status, said:"; cat "$work/locked.err"
fi

run help 0 --help
if grep -qF "usage: nimbora-sync dump FILE.mid" "$work/help.out" &&
   grep -qF "plot   draws the 16 slots" "$work/help.out" && [ ! -s "$work/help.err" ]; then
  pass; else fail "--help:"; cat "$work/help.out" "$work/help.err"
fi

echo "sync_tool: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
