#!/usr/bin/env bash
# nimbora-sync and the soundtrack, on the click track (tests/fixtures/audio/clicks.mp3,
# clicks at the times of clicks.txt):
#   onsets  the file it writes, read back by our reader (the dump command) and by
#           python3-mido, has a note-on within 12 ms of each click and nowhere else,
#           at the same times in both; without a score at the engine's tick, with
#           data/music/music.mid at its PPQN and tempo, with --bands three tracks; a
#           score that does not read and an MP3 cut short are warnings (status 0)
#   plot    --audio adds a level lane and an onset lane with a tick at each click; the
#           lanes above are the same pixels as without it, and without it the plot is
#           byte for byte the plot of a folder without a soundtrack
#   errors  a missing, unreadable or damaged MP3, an output that cannot be written,
#           options on the wrong command: status 2, one message on standard error,
#           nothing on standard output, no file left behind
set -uo pipefail
: "${NIMBORA_SOURCE_DIR:?}" "${NIMBORA_BUILD_DIR:?}"
tool=$NIMBORA_BUILD_DIR/tools/nimbora-sync
audio=$NIMBORA_SOURCE_DIR/tests/fixtures/audio
sync=$NIMBORA_SOURCE_DIR/tests/fixtures/sync
here=$NIMBORA_SOURCE_DIR/tests/e2e
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mido=/usr/bin/python3   # python3-mido is Debian's

passed=0
failed=0
pass() { passed=$((passed + 1)); }
fail() { echo "FAIL: $*"; failed=$((failed + 1)); }

# run DIR NAME STATUS ARGS...: runs the tool in $work/DIR, output in $work/NAME.out and
# $work/NAME.err; checks the exit status.
run() {
  local dir=$1 name=$2 expected=$3 status
  shift 3
  (cd "$work/$dir" && "$tool" "$@") > "$work/$name.out" 2> "$work/$name.err"
  status=$?
  if [ "$status" -eq "$expected" ]; then pass; else
    fail "$name: exit status $status, expected $expected"; cat "$work/$name.err"
  fi
}

# expect_notes NAME FILE.mid PPQN TEMPO_US TRACK:COUNT...: our reader (the dump command)
# and mido find these tracks after the tempo track, with this many note-ons each, at
# the same times, every one within 12 ms of a click; PPQN and tempo as given.
expect_notes() {
  local name=$1 file=$2 ppqn=$3 tempo=$4
  shift 4
  (cd "$work" && "$tool" dump "$file") > "$work/$name.dump" 2>&1 ||
    { fail "$name: our reader refuses $file"; return; }
  "$mido" - "$work/$file" "$work/$name.dump" "$audio/clicks.txt" "$ppqn" "$tempo" "$@" <<'EOF' && pass || fail "$name: the notes above are wrong"
import re, sys
import mido
path, dump, clicks, ppqn, tempo = sys.argv[1:6]
want = [pair.split(":") for pair in sys.argv[6:]]
ppqn, tempo = int(ppqn), int(tempo)
clicks = [int(line) for line in open(clicks) if line.strip()]

f = mido.MidiFile(path)
assert f.ticks_per_beat == ppqn, ("PPQN", f.ticks_per_beat, ppqn)
tempos = [m.tempo for t in f.tracks for m in t if m.type == "set_tempo"]
assert tempos == [tempo], ("tempo", tempos, tempo)
theirs = []
for t in f.tracks[1:]:
    tick, times = 0, []
    for m in t:
        tick += m.time
        if m.type == "note_on" and m.velocity > 0:
            times.append(1000 * mido.tick2second(tick, ppqn, tempo))
    theirs.append((t.name, times))

# The dump: "# Track N", the name line, then " TICK Note on\t\t(CH) NOTE VELOCITY\t...".
ours, name = [], None
for line in open(dump):
    m = re.match(r" \d+ track #(\d+), name = \"(.*)\"", line)
    if m:
        name = m.group(2)
        ours.append((name, []))
        continue
    m = re.match(r" (\d+) Note on\t+\(\d+\) .{3} (\d+)\t", line)   # note names: "C 3", "Gb3"
    if m and int(m.group(2)) > 0:
        ours[-1][1].append(int(m.group(1)) * tempo / ppqn / 1000.0)
ours = ours[1:]

assert [n for n, _ in theirs] == [n for n, _ in want], ("tracks", [n for n, _ in theirs])
assert [n for n, _ in ours] == [n for n, _ in want], ("tracks in the dump", [n for n, _ in ours])
for (name, count), (_, t_mido), (_, t_ours) in zip(want, theirs, ours):
    assert len(t_mido) == int(count), (name, len(t_mido), count)
    assert len(t_ours) == len(t_mido), (name, "dump", len(t_ours), "mido", len(t_mido))
    for a, b in zip(t_ours, t_mido):
        assert abs(a - b) < 1e-6, (name, a, b)
    for t in t_mido:
        near = min(clicks, key=lambda c: abs(c - t))
        assert abs(t - near) <= 12.0, (name, "a note at %.3f ms, the nearest click at %d ms" % (t, near))
    print("%s: %d notes" % (name, len(t_mido)))
EOF
}

# ---------------------------------------------------------------- onsets
mkdir -p "$work/bare" "$work/scored/data/music" "$work/badscore/data/music"
cp "$sync/tool.mid" "$work/scored/data/music/music.mid"   # 384 PPQN, 500000 us a quarter
printf 'not a MIDI file\n' > "$work/badscore/data/music/music.mid"

run bare bare 0 onsets "$audio/clicks.mp3" out.mid
expect_notes bare bare/out.mid 384 465408 onsets:11
summary="nimbora-sync onsets: \"$audio/clicks.mp3\": 6.00 s of audio at 44100 Hz, 11 onsets (bass "
wrote='nimbora-sync onsets: wrote "out.mid": 11 notes in 1 track ("onsets"), 384 ticks per quarter note at 465408 us per quarter note, the engine'"'"'s own tick of 1.212 ms (no data/music/music.mid)'
if [ "$(head -c ${#summary} "$work/bare.out")" = "$summary" ] && [ "$(sed -n 2p "$work/bare.out")" = "$wrote" ] &&
   [ "$(wc -l < "$work/bare.out")" -eq 2 ] && [ ! -s "$work/bare.err" ]; then pass; else
  fail "onsets: its output:"; cat "$work/bare.out" "$work/bare.err"
fi
if [ -e "$work/bare/out.mid.new" ]; then fail "onsets: the temporary file stayed"; else pass; fi

# Written through a link: the file it leads to takes the MIDI file, the link stays.
mkdir -p "$work/bare/kept"
printf 'old\n' > "$work/bare/kept/real.mid"
ln -s kept/real.mid "$work/bare/link.mid"
run bare linked 0 onsets "$audio/clicks.mp3" link.mid
[ "$(readlink "$work/bare/link.mid")" = kept/real.mid ] && [ ! -e "$work/bare/kept/real.mid.new" ] &&
  pass || fail "onsets through a link: $(ls -l "$work/bare" "$work/bare/kept")"
expect_notes linked bare/kept/real.mid 384 465408 onsets:11

run scored scored 0 onsets "$audio/clicks.mp3" out.mid
expect_notes scored scored/out.mid 384 500000 onsets:11
grep -qF 'wrote "out.mid": 11 notes in 1 track ("onsets"), 384 ticks per quarter note at 500000 us per quarter note, from data/music/music.mid' "$work/scored.out" &&
  pass || { fail "onsets with a score:"; cat "$work/scored.out"; }

run scored bands 0 onsets "$audio/clicks.mp3" bands.mid --bands
counts=$(sed -n 's/.*11 onsets (bass \([0-9]*\), mid \([0-9]*\), treble \([0-9]*\))$/\1 \2 \3/p' "$work/bands.out")
read -r bass mid treble <<< "$counts"
if [ -n "$counts" ] && [ "$treble" -eq 11 ]; then pass; else fail "--bands: band counts \"$counts\""; cat "$work/bands.out"; fi
expect_notes bands scored/bands.mid 384 500000 "on_bass:${bass:-0}" "on_mid:${mid:-0}" "on_treb:${treble:-0}"
grep -qF "notes in 3 tracks (\"on_bass\", \"on_mid\", \"on_treb\")" "$work/bands.out" && pass ||
  { fail "--bands: its output:"; cat "$work/bands.out"; }

run badscore badscore 0 onsets "$audio/clicks.mp3" out.mid
expect_notes badscore badscore/out.mid 384 465408 onsets:11
if grep -qxF 'nimbora-sync: warning: "data/music/music.mid" does not read as a Standard MIDI File with ticks per quarter note: the onsets are written at the engine'"'"'s own tick' "$work/badscore.err" &&
   grep -qF "the engine's own tick of 1.212 ms (the score does not read)" "$work/badscore.out"; then pass; else
  fail "onsets with a score that does not read:"; cat "$work/badscore.out" "$work/badscore.err"
fi

# Cut at about half of its frames: the clicks before the cut, a warning.
head -c $(( $(stat -c %s "$audio/clicks.mp3") / 2 )) "$audio/clicks.mp3" > "$work/bare/cut.mp3"
run bare cut 0 onsets cut.mp3 cut.mid
if grep -qE '^nimbora-sync: warning: "cut.mp3" stops decoding at 2\.[0-9]+ s of 6\.00 s \(.+\): only what decoded is analysed$' "$work/cut.err" &&
   [ "$(wc -l < "$work/cut.err")" -eq 1 ]; then pass; else fail "cut: the warning:"; cat "$work/cut.err"; fi
cut_at=$(sed -n 's/.*stops decoding at \([0-9.]*\) s.*/\1/p' "$work/cut.err")
before=$(awk -v s="${cut_at:-0}" '$1 < 1000 * s - 30' "$audio/clicks.txt" | wc -l)
expect_notes cut bare/cut.mid 384 465408 "onsets:$before"

# ---------------------------------------------------------------- plot --audio
mkdir -p "$work/lanes/data/music"
cp "$audio/clicks.mp3" "$work/lanes/data/music/main_theme.mp3"
(cd "$sync" && "$tool" plot tool.mid tool_clean.txt "$work/plain.png") > /dev/null 2>&1
run lanes lanes_plain 0 plot "$sync/tool.mid" "$sync/tool_clean.txt" plain.png
cmp -s "$work/plain.png" "$work/lanes/plain.png" && pass ||
  fail "plot without --audio differs where there is a soundtrack"
run lanes lanes 0 plot "$sync/tool.mid" "$sync/tool_clean.txt" audio.png --audio
grep -qxF '  soundtrack "data/music/main_theme.mp3": 6.00 s, level lane 16, 11 onsets lane 17' "$work/lanes.out" &&
  pass || { fail "plot --audio: its summary:"; cat "$work/lanes.out"; }
diff <(grep -v soundtrack "$work/lanes.out" | sed 's/ "[^"]*", [0-9x]*$//') \
     <(sed 's/ "[^"]*", [0-9x]*$//' "$work/lanes_plain.out") > /dev/null &&
  pass || fail "plot --audio: the rest of the summary changed"
python3 - "$work/lanes/audio.png" "$work/plain.png" "$audio/clicks.txt" "$here" <<'EOF' && pass || fail "plot --audio: the lanes above are wrong"
import sys
sys.path.insert(0, sys.argv[4])
from read_png import read_png
width, height, rows = read_png(sys.argv[1])
_, plain_height, plain = read_png(sys.argv[2])
lane, top, x0, x1, end = 34, 50, 144, 1583, 300000
assert (width, height) == (1600, top + 18 * lane + 34), (width, height)
assert rows[:top + 16 * lane] == plain[:top + 16 * lane], "the slot lanes changed"
LEVEL, ONSET = (0, 150, 150), (150, 60, 190)
marks = {}   # (colour, lane) -> columns
for y in range(top, top + 18 * lane):
    for x in range(x0, x1 + 1):
        if rows[y][x] in (LEVEL, ONSET):
            marks.setdefault((rows[y][x], (y - top) // lane), set()).add(x)
def x_of(ms):
    return x0 + ms * (x1 - x0 + 1) // end
clicks = [int(line) for line in open(sys.argv[3]) if line.strip()]
assert set(marks) == {(LEVEL, 16), (ONSET, 17)}, "audio marks in lanes %s" % sorted(marks)
assert marks[(ONSET, 17)] == {x_of(c) for c in clicks}, sorted(marks[(ONSET, 17)])
level = marks[(LEVEL, 16)]
assert all(min(abs(x - x_of(c)) for c in clicks) <= 1 for x in level), "level where no click is"
assert {x_of(c) for c in clicks} <= level, "no level at a click"
EOF

# ---------------------------------------------------------------- errors
mkdir -p "$work/errors/folder.mp3" "$work/errors/readonly" "$work/errors/folder.mid"
printf 'not an MP3 file\n' > "$work/errors/text.mp3"
# Outputs that must not be replaced: a FIFO, a link to a device, the input, a link to it.
cp "$audio/clicks.mp3" "$work/errors/own.mp3"
mkfifo "$work/errors/fifo.mid"
ln -s /dev/null "$work/errors/null.mid"
ln -s own.mp3 "$work/errors/own_link.mid"
cp "$sync/tool.mid" "$work/errors/own.mid"
# name | status | message | args
while IFS='|' read -r name status message args; do
  # shellcheck disable=SC2086
  run errors "$name" "$status" $args
  if [ -s "$work/$name.out" ]; then fail "$name: wrote to standard output"; else pass; fi
  # A file that cannot be read or written: that one line. Bad usage: the usage follows.
  lines=$(wc -l < "$work/$name.err")
  if grep -qF -- "$message" "$work/$name.err" && { [ "$lines" -eq 1 ] || grep -q "^usage: " "$work/$name.err"; }; then pass; else
    fail "$name: expected [$message] on standard error, got:"; cat "$work/$name.err"
  fi
done <<EOF
too_few|2|nimbora-sync: wrong arguments for onsets|onsets $audio/clicks.mp3
too_many|2|nimbora-sync: wrong arguments for onsets|onsets $audio/clicks.mp3 a.mid b.mid
step_for_onsets|2|nimbora-sync: wrong arguments for onsets|onsets $audio/clicks.mp3 a.mid --step 5
audio_for_onsets|2|nimbora-sync: wrong arguments for onsets|onsets $audio/clicks.mp3 a.mid --audio
bands_for_plot|2|nimbora-sync: wrong arguments for plot|plot $sync/tool.mid $sync/tool_clean.txt a.png --bands
bands_for_dump|2|nimbora-sync: wrong arguments for dump|dump $sync/tool.mid --bands
missing_mp3|2|nimbora-sync: cannot read MP3 file "missing.mp3": No such file or directory|onsets missing.mp3 a.mid
folder_mp3|2|nimbora-sync: cannot read MP3 file "folder.mp3": not a regular file|onsets folder.mp3 a.mid
text_mp3|2|nimbora-sync: "text.mp3" does not decode as MP3 audio: |onsets text.mp3 a.mid
unwritable|2|nimbora-sync: cannot write "no/such/dir/a.mid": no/such/dir/a.mid.new: No such file or directory|onsets $audio/clicks.mp3 no/such/dir/a.mid
over_folder|2|nimbora-sync: cannot write "folder.mid": folder.mid: Is a directory|onsets $audio/clicks.mp3 folder.mid
over_fifo|2|nimbora-sync: cannot write "fifo.mid": fifo.mid: it is a device or other special file|onsets $audio/clicks.mp3 fifo.mid
over_device|2|nimbora-sync: cannot write "null.mid": null.mid: it is a device or other special file|onsets $audio/clicks.mp3 null.mid
over_input|2|nimbora-sync: cannot write "own.mp3": own.mp3: it is the input own.mp3|onsets own.mp3 own.mp3
over_input_link|2|nimbora-sync: cannot write "own_link.mid": own_link.mid: it is the input own.mp3|onsets own.mp3 own_link.mid
plot_over_score|2|nimbora-sync: cannot write "own.mid": it is the input own.mid|plot own.mid $sync/tool_clean.txt own.mid
plot_no_soundtrack|2|nimbora-sync: cannot read soundtrack "data/music/main_theme.mp3": No such file or directory|plot $sync/tool.mid $sync/tool_clean.txt a.png --audio
EOF
left=$(cd "$work/errors" && ls -A | grep -v -x -e folder.mp3 -e readonly -e text.mp3 -e folder.mid \
  -e own.mp3 -e fifo.mid -e null.mid -e own_link.mid -e own.mid)
[ -z "$left" ] && pass || fail "files left behind: $left"
# What stood at the refused names is still there, untouched.
[ -p "$work/errors/fifo.mid" ] && [ -d "$work/errors/folder.mid" ] && [ -c /dev/null ] &&
  [ "$(readlink "$work/errors/null.mid")" = /dev/null ] && [ "$(readlink "$work/errors/own_link.mid")" = own.mp3 ] &&
  cmp -s "$audio/clicks.mp3" "$work/errors/own.mp3" && cmp -s "$sync/tool.mid" "$work/errors/own.mid" &&
  pass || fail "a refused output was replaced: $(ls -l "$work/errors")"

# A folder without write permission. Root writes there all the same, so the call runs
# as an unprivileged user (nobody, from copies of the tool and the MP3 it can reach).
. "$here/lib_unprivileged.bash"
chmod 555 "$work/errors/readonly"
as_unprivileged_in "$work/errors" "$tool" onsets own.mp3 readonly/a.mid > "$work/locked.out" 2> "$work/locked.err"
status=$?
if [ $status -eq 2 ] && [ "$(cat "$work/locked.err")" = 'nimbora-sync: cannot write "readonly/a.mid": readonly/a.mid.new: Permission denied' ] &&
   [ -z "$(ls -A "$work/errors/readonly")" ]; then pass; else
  fail "locked: status $status, said:"; cat "$work/locked.err"
fi
chmod 755 "$work/errors/readonly"

run errors help 0 --help
grep -qF "usage: nimbora-sync dump FILE.mid" "$work/help.out" && grep -qF "onsets FILE.mp3 OUT.mid [--bands]" "$work/help.out" &&
  grep -qF "  onsets analyses FILE.mp3" "$work/help.out" && grep -qF "[--step MS] [--audio]" "$work/help.out" &&
  pass || { fail "--help:"; cat "$work/help.out"; }

echo "sync_onsets: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
