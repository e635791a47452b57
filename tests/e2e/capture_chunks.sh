#!/usr/bin/env bash
# nimbora-capture --frames: chunks of a range, written as PNGs into one folder, make
# exactly the files of one run of the range, byte for byte. Two spans:
#   cop to eye (with lead-in frames): chunks that start at the run's start, in the cop
#     (on a trigger frame), on the eye's first frame (a scene change and a note-65
#     clear of fb), on an eye frame whose trigger draws a new room with rand() (drawn
#     from the last clear before it, frame 53), and on a clear (frame 108, after
#     stepping without drawing over the eye's triggers before it);
#   lead mask to cop, through the state pass: chunks that start in the middle of the
#     lead mask (fb and fb2 as the state pass stored them; one runs on into the cop) and
#     in the cop 4 frames in (drawn from the lead mask's last frame, 175, loaded);
#   the two scenes the playlist never shows: the model (its light needs the frame
#     before drawn) and the red circle (from its last clear, on frames 1, 501, ...).
# Also: the plan says which needs a state pass; a chunk that needs one refuses to start
# without it, or from a state pass of other options.
. "$(dirname "$0")/capture.bash"

# name | options | state pass for chunks of N frames ("" none) | chunks
spans=(
  "cop_to_eye|-s 160x90 --start 187000 --end 191000 --lead-in 1000||0:22 22:53 53:81 81:108 108:120"
  "lead_mask|-s 160x90 --start 106000 --end 114000|60|0:60 60:120 120:180 180:240"
  "model|-s 160x90 --scene 3 --start 20000 --end 21000||0:7 7:30"
  "red_circle|-s 160x90 --scene 4 --start 5000 --end 7000||0:1 1:25 25:60"
)
for s in "${spans[@]}"; do
  IFS='|' read -r name options state ranges <<< "$s"
  started=$SECONDS
  mkdir -p "$name/whole" "$name/chunks"
  # shellcheck disable=SC2086
  "$CAPTURE" $options -o "$name/whole/f.png" 2> "$name/whole.err" \
    || fail "$name: the whole run: status $? ($(tail -n 1 "$name/whole.err"))"
  state_opts=()
  if [ -n "$state" ]; then
    # shellcheck disable=SC2086
    "$CAPTURE" $options --chunk-frames "$state" --plan > "$name/plan" || fail "$name: plan: status $?"
    grep -qx "state-pass yes" "$name/plan" || fail "$name: the plan: $(cat "$name/plan")"
    # shellcheck disable=SC2086
    "$CAPTURE" $options --state-pass "$name/state" --chunk-frames "$state" 2> "$name/state.err" \
      || fail "$name: state pass: status $? ($(tail -n 1 "$name/state.err"))"
    [ -e "$name/state/state.manifest" ] || fail "$name: no state.manifest"
    state_opts=(--state "$name/state")
  fi
  for r in $ranges; do
    # shellcheck disable=SC2086
    "$CAPTURE" $options "${state_opts[@]}" --frames "$r" -o "$name/chunks/f.png" 2> "$name/chunk_$r.err" \
      || fail "$name: chunk $r: status $? ($(tail -n 1 "$name/chunk_$r.err"))"
    [ -e "$name/chunks/chunk_${r%:*}_${r#*:}.manifest" ] || fail "$name: chunk $r: no manifest"
  done
  frames=${ranges##*:}   # the end of the last chunk: every frame of the span, once
  same_pictures "$name/whole" "$name/chunks" "$name" "$frames"
  no_leftovers "$name/chunks"
  echo "$name: $(wc -l < "$name/whole.list") frames identical in $((SECONDS - started)) s"
done

# The cop to eye span needs no state pass: the run never drew the lead mask.
"$CAPTURE" -s 160x90 --start 187000 --end 191000 --lead-in 1000 --chunk-frames 30 --plan > plan \
  || fail "plan: status $?"
grep -qx "frames 120" plan && grep -qx "state-pass no" plan || fail "cop to eye plan: $(cat plan)"

# A lead-mask chunk without the state pass, or with one of other options: refused, with
# the frame it starts at and the buffers it needs; nothing written.
lead="-s 160x90 --start 106000 --end 114000"
mkdir refused
# shellcheck disable=SC2086
"$CAPTURE" $lead --frames 60:120 -o refused/f.png 2> err && fail "no state: status 0"
grep -q "nimbora-capture: frames 60:120 start drawing at frame 60 with fb,fb2 as a state pass stores them: give --state DIR" err \
  || fail "no state: said $(cat err)"
# shellcheck disable=SC2086
"$CAPTURE" $lead --lead-in 500 --frames 60:120 --state lead_mask/state -o refused/f.png 2> err \
  && fail "state of other options: status 0"
grep -q "nimbora-capture: lead_mask/state/state.manifest: a state pass of other options" err \
  || fail "state of other options: said $(cat err)"
[ -z "$(ls -A refused)" ] || fail "a refused chunk wrote $(ls -A refused)"
echo "ok"
