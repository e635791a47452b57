#!/usr/bin/env bash
# Without its soundtrack the show ends before the frame loop with status 1.
. "$(dirname "$0")/lib.bash"

rm data/music/main_theme.mp3
timeout 60 "$NIMBORA" > log 2> err; status=$?
[ $status -eq 1 ] || fail "exit status $status"
expect_line 1 "--- NIMBORA ENGINE: quorvane foundation NIMBORA ENGINE 0.1 - dosing, please wait"
expect_in_order $'\tInitAudio() - loading soundtrack from file "data/music/main_theme.mp3"'
[ "$(tail -n 1 log)" = "InitAudio() error! could not load file. (audio error 4: not a readable local file)" ] ||
  fail "last line: $(tail -n 1 log)"
[ "$(cat err)" = "nimbora: data/music/main_theme.mp3: No such file or directory" ] || fail "stderr: $(cat err)"
grep -q "StartMainLoop" log && fail "the frame loop started"
echo "ok"
