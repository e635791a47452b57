#!/usr/bin/env bash
# Live mode as a demo maker uses it, through the keyboard and the file system: start at
# 150 s, seek, pause and resume with the MIDI slots following the music, save a shader
# that paints the window one colour, save a broken one, nudge the audio offset, quit.
. "$(dirname "$0")/lib.bash"

# The show's own score, mapping and soundtrack (five minutes of events); the small
# fixture's shaders and images keep the frames cheap.
cp "$NIMBORA_SOURCE_DIR"/data/music/* data/music/
# The millis of every note-on line after line N of the log.
noteons_after() { tail -n +"$(($1 + 1))" log | sed -n 's/.*(millis: \([0-9]*\)) -> noteon.*/\1/p'; }

start_engine --live --start 150000

# --start: the music and the slots start at 150 s, and the first note-ons come from there.
wait_for '^--- NIMBORA ENGINE: seek to 150000 ms$' >/dev/null
wait_for '^--- NIMBORA ENGINE: StartLiveMode\(\)$' >/dev/null
wait_for 'noteon' >/dev/null
first=$(noteons_after 0 | head -1)
[ "$first" -ge 150000 ] || fail "a note-on at $first ms, before the start"

# Up: the clock moves on by 10 s.
before=$(noteons_after 0 | tail -1)
key Up
seek=$(wait_for '^--- NIMBORA ENGINE: seek to 1[6-9][0-9]{4} ms$' | sed 's/[^0-9]*\([0-9]*\) ms/\1/')
[ "$seek" -ge $((before + 10000)) ] || fail "Up seeked to $seek ms from about $before ms"
from=$(grep -n -m1 -E "seek to $seek ms" log | cut -d: -f1)
sleep 1
late=$(noteons_after "$from" | head -1)
[ -n "$late" ] && [ "$late" -ge "$seek" ] || fail "after the seek to $seek ms the next note-on is at [$late] ms"

# Space: note-on lines and the clock stop; Space again resumes where they stopped.
key space
paused=$(wait_for '^--- NIMBORA ENGINE: paused at [0-9]+ ms$' | sed 's/[^0-9]*\([0-9]*\) ms/\1/')
sleep 0.3
at_pause=$(line_count)
sleep 2
[ -z "$(noteons_after "$at_pause")" ] || fail "note-on lines while paused"
key space
resumed=$(wait_for '^--- NIMBORA ENGINE: resumed at [0-9]+ ms$' | sed 's/[^0-9]*\([0-9]*\) ms/\1/')
[ $((resumed - paused)) -ge 0 ] && [ $((resumed - paused)) -le 50 ] ||
  fail "paused at $paused ms, resumed at $resumed ms"
sleep 2
again=$(noteons_after "$at_pause" | head -1)
[ -n "$again" ] && [ "$again" -ge "$resumed" ] || fail "no note-on after resuming at $resumed ms"

# The other transport keys, each with its one line.
# seek_after KEY: presses KEY and prints the ms of the next seek line.
seek_after() {
  local n
  n=$(line_count)
  key "$1"
  for _ in $(seq 100); do
    tail -n +"$((n + 1))" log | grep -m1 -E '^--- NIMBORA ENGINE: seek to [0-9]+ ms$' |
      sed 's/[^0-9]*\([0-9]*\) ms/\1/' | grep . && return
    sleep 0.1
  done
  fail "no seek after $1"
}
# Paused, so that the clock stands still between the keys (a seek keeps the pause).
key space
wait_for '^--- NIMBORA ENGINE: paused at [0-9]+ ms$' >/dev/null
[ "$(seek_after Home)" = 0 ] || fail "Home"
[ "$(seek_after Next)" = 111844 ] || fail "Page Down from 0"
[ "$(seek_after Next)" = 188737 ] || fail "Page Down from the cop scene"
[ "$(seek_after Prior)" = 111844 ] || fail "Page Up just after the eye scene's start"
right=$(seek_after Right)
[ "$right" = 112844 ] || fail "Right from 111844 went to $right"
[ "$(seek_after Left)" = 111844 ] || fail "Left from 112844"
[ "$(seek_after Down)" = 101844 ] || fail "Down from 111844"
key space
key 5
wait_for '^--- NIMBORA ENGINE: showing scene 4 at [0-9]+ ms$' >/dev/null
key 0
wait_for '^--- NIMBORA ENGINE: scene back to the playlist at [0-9]+ ms$' >/dev/null
key l
start=$(wait_for '^--- NIMBORA ENGINE: loop starts at [0-9]+ ms$' | sed 's/[^0-9]*\([0-9]*\) ms/\1/')
sleep 1.5
key l
end=$(wait_for '^--- NIMBORA ENGINE: loop [0-9]+-[0-9]+ ms$' | sed 's/.*-\([0-9]*\) ms/\1/')
[ $((end - start)) -ge 1000 ] || fail "a loop of $start-$end ms after 1.5 s"
wait_for "^--- NIMBORA ENGINE: seek to $start ms\$" >/dev/null   # round the loop
key l
wait_for '^--- NIMBORA ENGINE: loop cleared$' >/dev/null

# A saved shader that paints the window one colour shows (well) within a second.
cat > data/shaders/vhs.fs.new <<'EOF'
void main() { gl_FragColor = vec4(1.0, 0.0, 1.0, 1.0); }
EOF
mv data/shaders/vhs.fs.new data/shaders/vhs.fs   # as editors save: a new file renamed
colour=""
for _ in $(seq 50); do
  colour=$(corner)
  [ "$colour" = "255 0 255" ] && break
  sleep 0.1
done
[ "$colour" = "255 0 255" ] || fail "the window's corner is [$colour] after the save"
wait_for '^--- NIMBORA ENGINE: LoadShader\("data/shaders/vhs"\) success$' >/dev/null

# A broken save: the compiler's log is printed, the last good picture stays, the show runs on.
echo 'void main() { gl_FragColor = vec4(0.0, 1.0, 0.0, 1.0) }' > data/shaders/vhs.fs
wait_for '^--- NIMBORA ENGINE: LoadShader\("data/shaders/vhs"\) failed: the fragment shader did not compile$' >/dev/null
grep -qE '^0:[0-9]+\([0-9]+\): error' log || fail "no compiler log in the log"
sleep 0.5
[ "$(corner)" = "255 0 255" ] || fail "the last good picture did not stay"
kill -0 $pid 2>/dev/null || fail "the engine stopped after a broken save"

# The latency: said at the start (the dummy driver holds nothing), then each nudge of
# the offset, 5 ms a press.
grep -qx -- '--- NIMBORA ENGINE: audio latency 0.0 ms: none 0.0 ms, offset +0 ms' log \
  || fail "live mode did not say its latency"
key plus
wait_for '^--- NIMBORA ENGINE: audio latency 5.0 ms: none 0.0 ms, offset \+5 ms$' >/dev/null
key minus
key minus
wait_for '^--- NIMBORA ENGINE: audio latency -5.0 ms: none 0.0 ms, offset -5 ms$' >/dev/null

# Esc: the quit line and status 0.
quit_with_key Escape
[ $status -eq 0 ] || fail "exit status $status"
[ "$(tail -n 1 log)" = "--- NIMBORA ENGINE: time to quit()" ] || fail "quit is not the last line"
echo "ok"
