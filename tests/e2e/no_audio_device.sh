#!/usr/bin/env bash
# Without a usable audio output the show ends with the audio error line and status 1.
. "$(dirname "$0")/lib.bash"

SDL_AUDIODRIVER=no-such-driver timeout 60 "$NIMBORA" > log 2> err; status=$?
[ $status -eq 1 ] || fail "exit status $status"
grep -qE "^BASS error\([0-9]+\): InitAudio\(\) - can't initialize device$" log || fail "no error line"
grep -q "StartMainLoop" log && fail "the frame loop started"
echo "ok"
