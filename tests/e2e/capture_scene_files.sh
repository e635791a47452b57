#!/usr/bin/env bash
# nimbora-capture with a playlist file on the small fixture tree: the default end is the
# playlist's; --frames chunks make exactly the PNGs of one run, byte for byte, through
# a built-in scene that needs the state pass (the lead mask), a scene file with a
# persistent buffer, one whose pass reads its own buffer, one that reads a built-in
# scene's picture (scene:1) and one that reads the built-in playlist's scene (an
# unbound image); the plan starts each chunk inside a scene file's entry at the entry's
# first frame. The same for --scene NAME. A broken playlist file is refused with its
# line before anything starts.
. "$(dirname "$0")/lib.bash" || exit 1
CAPTURE=$NIMBORA_BUILD_DIR/tools/nimbora-capture
mkdir -p data/scenes
for f in isf_show/sum.fs isf_show/filter.fs isf/own_buffer.fs; do
  cp "$NIMBORA_SOURCE_DIR/tests/fixtures/$f" data/scenes/
done
# At 10 fps: frames 0-5 the lead mask, 6-11 sum, 12-17 own_buffer, 18-23 the cop through
# the filter, 24-29 the filter over the lead mask (the built-in playlist's, at that time).
cat > data/playlist.txt <<'EOF'
0 0
600 sum step=0.05
1200 own_buffer
1800 filter inputImage=scene:1
2400 filter
3000 end
EOF

# name | options | chunk frames for the plan and state pass | chunks | plan lines expected ("" none)
spans=(
  "playlist|-s 48x32 --fps 10|5|0:5 5:10 10:15 15:20 20:25 25:30|frames 30;state-pass yes;chunk 5 10 draw-from 5 load fb,fb2;chunk 10 15 draw-from 6 load -;chunk 15 20 draw-from 12 load -;chunk 20 25 draw-from 18 load -;chunk 25 30 draw-from 24 load -"
  "forced|-s 48x32 --fps 10 --scene sum --start 200 --end 1000|4|0:4 4:8|frames 8;state-pass no;chunk 4 8 draw-from 0 load -"
)
for s in "${spans[@]}"; do
  IFS='|' read -r name options chunk ranges plan_lines <<< "$s"
  mkdir -p "$name/whole" "$name/chunks"
  # shellcheck disable=SC2086
  "$CAPTURE" $options --chunk-frames "$chunk" --plan > "$name/plan" 2> "$name/plan.err" \
    || fail "$name: plan: status $? ($(cat "$name/plan.err"))"
  IFS=';' read -ra want <<< "$plan_lines"
  for line in "${want[@]}"; do
    grep -qxF "$line" "$name/plan" || fail "$name: the plan lacks [$line]: $(tr '\n' ';' < "$name/plan")"
  done
  # shellcheck disable=SC2086
  "$CAPTURE" $options -o "$name/whole/f.png" 2> "$name/whole.err" \
    || fail "$name: the whole run: status $? ($(tail -n 1 "$name/whole.err"))"
  state_opts=()
  if grep -qx "state-pass yes" "$name/plan"; then
    # shellcheck disable=SC2086
    "$CAPTURE" $options --state-pass "$name/state" --chunk-frames "$chunk" 2> "$name/state.err" \
      || fail "$name: state pass: status $? ($(tail -n 1 "$name/state.err"))"
    state_opts=(--state "$name/state")
  fi
  for r in $ranges; do
    # shellcheck disable=SC2086
    "$CAPTURE" $options "${state_opts[@]}" --frames "$r" -o "$name/chunks/f.png" 2> "$name/chunk_$r.err" \
      || fail "$name: chunk $r: status $? ($(tail -n 1 "$name/chunk_$r.err"))"
  done
  last=${ranges##* }     # the last chunk's end: every frame of the run, once
  same_pictures "$name/whole" "$name/chunks" "$name" "${last#*:}"
  echo "$name: $(wc -l < "$name/whole.list") frames identical"
done
# The scene files drew something of their own: sum's frames differ from one another.
cmp -s playlist/whole/f_000007.png playlist/whole/f_000008.png && fail "sum's frames 7 and 8 are the same picture"

# A playlist file the show would refuse: refused with its line, nothing written.
printf '0 0\n500 sum step=\n1000 end\n' > data/playlist.txt
mkdir refused
"$CAPTURE" -s 48x32 -o refused/f.png 2> err; status=$?
[ $status -eq 1 ] || fail "a broken playlist: exit status $status"
grep -qx 'nimbora-capture: data/playlist.txt: line 2: .*' err || fail "a broken playlist: said $(cat err)"
[ -z "$(ls -A refused)" ] || fail "a refused capture wrote $(ls -A refused)"
echo "ok"
