#!/usr/bin/env bash
# The state pass's folder, damaged in each way a user or a dead run leaves it: a chunk
# that loads from it refuses to start (naming the file and why, writing nothing), and
# --check-state, which render.sh asks, says the same; the whole folder passes both.
# A state pass run again over a whole folder removes its manifest before it rewrites a
# snapshot, so one that fails halfway leaves no manifest vouching for a mix.
. "$(dirname "$0")/capture.bash"

# 60 frames of the lead mask: chunks of 20 start from fb and fb2 at frames 20 and 40.
options=(-s 160x90 --start 110000 --end 112000)
"$CAPTURE" "${options[@]}" --state-pass whole --chunk-frames 20 2> state.err \
  || fail "state pass: status $? ($(tail -n 1 state.err))"
[ "$(grep -c '^snapshot ' whole/state.manifest)" = 4 ] || fail "state pass: $(cat whole/state.manifest)"
"$CAPTURE" "${options[@]}" --chunk-frames 20 --check-state whole > check.out 2> check.err \
  || fail "the whole folder: status $? ($(cat check.err))"
grep -qx "state whole: 4 snapshots checked in whole" check.out || fail "the whole folder: $(cat check.out)"

size=$((160 * 90 * 4))
# name | what is done to a copy of the folder, st/ | the message (a grep pattern)
cases=(
  "random bytes|head -c $size /dev/urandom > st/frame_20.fb.rgba|st/frame_20.fb.rgba: damaged: its SHA-256 is .*, the state pass stored "
  "cut short|head -c 1000 whole/frame_20.fb2.rgba > st/frame_20.fb2.rgba|st/frame_20.fb2.rgba: 1000 bytes, a 160x90 RGBA buffer has $size"
  "a snapshot missing|rm st/frame_20.fb.rgba|cannot read st/frame_20.fb.rgba: No such file or directory"
  "no manifest|rm st/state.manifest|st/state.manifest: No such file or directory (no whole state pass there"
  "a manifest without sums|sed -i 's/^\(snapshot .* [0-9]*\) [0-9a-f]*$/\1/' st/state.manifest|st/state.manifest: no SHA-256 of frame_20.fb.rgba in it"
  "run again, failing halfway|rm st/frame_40.fb.rgba && mkdir st/frame_40.fb.rgba && ! \"\$CAPTURE\" ${options[*]} --state-pass st --chunk-frames 20 2> again.err|st/state.manifest: No such file or directory"
)
for c in "${cases[@]}"; do
  IFS='|' read -r name damage message <<< "$c"
  rm -rf st out && cp -r whole st && mkdir out
  eval "$damage" || fail "$name: the damage did not happen"
  "$CAPTURE" "${options[@]}" --chunk-frames 20 --check-state st > check.out 2> check.err \
    && fail "$name: --check-state passed it"
  grep -q -- "^nimbora-capture: $message" check.err || fail "$name: --check-state said $(cat check.err)"
  "$CAPTURE" "${options[@]}" --state st --frames 20:40 -o out/f.png 2> chunk.err \
    && fail "$name: a chunk started from it"
  grep -q -- "^nimbora-capture: $message" chunk.err || fail "$name: the chunk said $(cat chunk.err)"
  [ -z "$(ls -A out)" ] || fail "$name: a refused chunk wrote $(ls -A out)"
done
grep -q "cannot write st/frame_40.fb.rgba: Is a directory" again.err || fail "the state pass run again: $(cat again.err)"
echo "ok"
