#!/usr/bin/env bash
# The soundtrack re-exported over itself while live mode plays it (an encoder writing in
# place for a second or more) is waited for, then plays on from the music time it had:
# no "cannot be opened", no early end, no jump back, one line. An emptied soundtrack is
# refused and the clock runs on.
. "$(dirname "$0")/lib.bash" || exit 1

# The show's own five-minute soundtrack, and a copy to export from.
cp "$NIMBORA_SOURCE_DIR"/data/music/main_theme.mp3 data/music/
cp data/music/main_theme.mp3 source.mp3
ms() { sed 's/.* \([0-9]*\) ms.*/\1/'; }

start_engine --live --start 100000
wait_for '^--- NIMBORA ENGINE: seek to 100000 ms$' >/dev/null
wait_for '^--- NIMBORA ENGINE: StartLiveMode\(\)$' >/dev/null
sleep 1
n=$(line_count)
ffmpeg -nostdin -loglevel error -y -i source.mp3 -q:a 5 data/music/main_theme.mp3 || fail "ffmpeg failed"
at=$(wait_after "$n" '^--- NIMBORA ENGINE: ReplaceSoundtrack\("data/music/main_theme.mp3"\) - plays on at [0-9]+ ms of [0-9]+ ms$' |
     sed 's/.*plays on at \([0-9]*\) ms.*/\1/')
[ "$at" -ge 100000 ] || fail "the new soundtrack plays on at $at ms, before the 100000 ms it was past"
sleep 1
after=$(tail -n +"$((n + 1))" log)
[ "$(grep -c 'plays on at' <<< "$after")" -eq 1 ] || fail "not one replacement: $(grep 'plays on' <<< "$after")"
for wrong in 'cannot be opened' 'the soundtrack ended at' 'ReloadFile\(".*"\) failed' '^--- NIMBORA ENGINE: seek to'; do
  grep -qE -- "$wrong" <<< "$after" && fail "after the re-export: [$wrong] in: $after"
done
n=$(line_count)
key space
paused=$(wait_after "$n" '^--- NIMBORA ENGINE: paused at [0-9]+ ms$' | ms)
[ "$paused" -ge "$at" ] || fail "paused at $paused ms, before the $at ms the new soundtrack started from"

# Emptied: waited for (an encoder empties the file before it writes), refused once it
# has stayed empty, and the music and its clock go on all the while.
n=$(line_count)
key space
resumed=$(wait_after "$n" '^--- NIMBORA ENGINE: resumed at [0-9]+ ms$' | ms)
: > data/music/main_theme.mp3
wait_after "$n" $'^\tReplaceSoundtrack\\(\\) - data/music/main_theme.mp3 is empty and has not changed for 3 s: the last good soundtrack stays$' >/dev/null
n=$(line_count)
key space
paused=$(wait_after "$n" '^--- NIMBORA ENGINE: paused at [0-9]+ ms$' | ms)
[ "$paused" -ge $((resumed + 2500)) ] || fail "resumed at $resumed ms, paused at $paused ms over 3 s later: the clock stopped"
grep -q 'the soundtrack ended at' log && fail "an early end was told"

quit_with_key Escape
[ $status -eq 0 ] || fail "exit status $status"
echo "ok"
