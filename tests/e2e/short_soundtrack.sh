#!/usr/bin/env bash
# A soundtrack cut short: cut to 1 KB it opens with its header's full length, plays out
# at once, and the show says once where it ended and goes on there (a key still quits).
# Cut to its header alone it decodes to nothing and is refused at start-up.
. "$(dirname "$0")/lib.bash"

full=data/music/main_theme.mp3
cp "$full" whole.mp3

# 1 KB: the frame loop runs on with the clock held at the end.
head -c 1024 whole.mp3 > "$full"
start_engine
wait_for_line '^--- NIMBORA ENGINE: the soundtrack ended at '
sleep 0.5                       # the frame loop runs on after it
quit_with_key x
[ $status -eq 0 ] || fail "1 KB: exit status $status"
grep -qE $'^\tstreaming file \\[264600 bytes\\]$' log || fail "1 KB: not the header's length"
n=$(grep -cE '^--- NIMBORA ENGINE: the soundtrack ended at [0-9]+ ms of 1500 ms: the clock holds there$' log)
[ "$n" = 1 ] || fail "1 KB: the end told $n times"
expect_in_order "--- NIMBORA ENGINE: StartMainLoop()" \
  "$(grep '^--- NIMBORA ENGINE: the soundtrack ended' log)" \
  "--- NIMBORA ENGINE: time to quit()"
ended=$(sed -n 's/^--- NIMBORA ENGINE: the soundtrack ended at \([0-9]*\) ms.*/\1/p' log)
[ "$ended" -lt 200 ] || fail "1 KB: ended at $ended ms"

# The header alone: refused like an unreadable file, with the reason on standard error.
head -c 500 whole.mp3 > "$full"
timeout 60 "$NIMBORA" > log 2> err; status=$?
[ $status -eq 1 ] || fail "500 bytes: exit status $status"
[ "$(tail -n 1 log)" = "InitAudio() error! could not load file. (audio error 7: the file decodes to no audio)" ] ||
  fail "500 bytes: last line: $(tail -n 1 log)"
grep -qxF "nimbora: $full: the file decodes to no audio" err || fail "500 bytes: stderr: $(cat err)"
grep -q "StartMainLoop" log && fail "500 bytes: the frame loop started"
echo "ok"
