#!/usr/bin/env bash
# tools/farm/render.sh --local, with a stand-in capture that records its calls: the
# chunk list of a frame count and a chunk size (the last chunk short, one chunk, even
# division); the state pass first, the join last, never more chunks at once than asked;
# a second run renders only the chunks whose final file or manifest is missing (a
# partial file does not count), a third does nothing; a failing chunk stops the join;
# PNG output names every picture by its index on the whole range; a damaged state folder
# is rendered again; a render folder moved elsewhere is the same render; a stop by signal
# stops the chunks and exits 128 + the signal; a failed join says its status; other
# options on the same folder, and capture options that are the farm's own, are refused.
. "$(dirname "$0")/farm.bash"

# name | capture options | chunk | chunks expected
cases=(
  "short_last|--start 0 --end 10000|80|0:80 80:160 160:240 240:300"
  "even|--start 1000 --end 11000 -r 30|100|0:100 100:200 200:300"
  "one_chunk|--start 5000 --end 6000 -r 60|500|0:60"
  "single_frames|--start 0 --end 100|1|0:1 1:2 2:3"
)
for c in "${cases[@]}"; do
  IFS='|' read -r name options size want <<< "$c"
  rm -f "$FAKE_CAPTURE_LOG"
  # shellcheck disable=SC2086
  bash "$RENDER" --chunk "$size" --dir "$name" --local 2 -- $options > "$name.out" 2>&1 \
    || fail "$name: status $?: $(cat "$name.out")"
  expect_calls frames "$want"
  [ "$(count state-pass)" -eq 1 ] || fail "$name: $(count state-pass) state passes"
  [ "$(count join)" -eq 1 ] || fail "$name: $(count join) joins"
  expect_order
  expected=$(for r in $want; do echo "frames ${r%:*}..${r#*:}"; done)
  [ "$(cat "$name/show.mp4")" = "$expected" ] || fail "$name: joined: $(cat "$name/show.mp4")"
done

# At most N chunks at once, and N at once when there are that many to do.
rm -f "$FAKE_CAPTURE_LOG"
FAKE_CAPTURE_SECONDS=2 bash "$RENDER" --chunk 10 --dir parallel --local 3 -- --start 0 --end 2000 \
  > parallel.out 2>&1 || fail "parallel: status $?: $(cat parallel.out)"
most=$(most_at_once)
[ "$most" -eq 3 ] || fail "parallel: $most chunks ran at once with --local 3"

# Run again: only what is missing. Chunk 1 lost its video, chunk 3 its manifest; a
# partial file of chunk 2 lies beside it (a killed task's), which changes nothing.
rm short_last/chunk_80_160.mp4 short_last/chunk_240_300.manifest
touch short_last/.chunk_160_240.mp4.partial-1234
rm -f "$FAKE_CAPTURE_LOG"
bash "$RENDER" --chunk 80 --dir short_last --local 2 -- --start 0 --end 10000 > again.out 2>&1 \
  || fail "again: status $?: $(cat again.out)"
expect_calls frames "80:160 240:300"
[ "$(count state-pass)" -eq 0 ] || fail "again: the state pass ran again"
[ "$(count join)" -eq 1 ] || fail "again: no join"
grep -q "missing: 1,3;" again.out || fail "again: $(cat again.out)"
rm -f "$FAKE_CAPTURE_LOG"
bash "$RENDER" --chunk 80 --dir short_last --local 2 -- --start 0 --end 10000 > third.out 2>&1 \
  || fail "third run: status $?: $(cat third.out)"
grep -q "nothing to do" third.out || fail "third run: $(cat third.out)"
[ "$(count frames)$(count join)" = 00 ] || fail "third run: rendered or joined again"

# The state folder damaged (a snapshot rewritten): the capture judges it not whole, so
# the state pass runs again before the chunks that load it.
rm short_last/chunk_80_160.mp4
echo "garbage" > short_last/state/state_160.snap
rm -f "$FAKE_CAPTURE_LOG"
bash "$RENDER" --chunk 80 --dir short_last --local 2 -- --start 0 --end 10000 > damaged.out 2>&1 \
  || fail "damaged state: status $?: $(cat damaged.out)"
grep -q "render.sh: the state pass in .*/short_last/state is not whole: .*state_160.snap: damaged or missing" damaged.out \
  && grep -q "state pass: needed" damaged.out || fail "damaged state: $(cat damaged.out)"
[ "$(count state-pass)" -eq 1 ] || fail "damaged state: $(count state-pass) state passes"
expect_calls frames "80:160"
expect_order

# The render folder moved (or copied) elsewhere is the same render: nothing to do there.
mv short_last moved
bash "$RENDER" --chunk 80 --dir moved --local 2 -- --start 0 --end 10000 > moved.out 2>&1 \
  || fail "moved folder: status $?: $(cat moved.out)"
grep -q "nothing to do" moved.out || fail "moved folder: $(cat moved.out)"
mv moved short_last

# Stopped by a signal: the chunks running stop too, one line says so, and the status is
# 128 + the signal's number.
rm -f "$FAKE_CAPTURE_LOG"
FAKE_CAPTURE_STATE_PASS=no FAKE_CAPTURE_SECONDS=5 bash "$RENDER" --chunk 10 --dir stopping --local 2 -- --start 0 --end 2000 \
  > stopping.out 2>&1 &
render=$!
for _ in $(seq 100); do [ -e stopping/logs/chunk_1_local.out ] && break; sleep 0.05; done
[ -e stopping/logs/chunk_1_local.out ] || fail "stopping: no chunk started ($(cat stopping.out))"
kill -TERM $render
wait $render
status=$?
[ $status -eq 143 ] && grep -qx "render.sh: stopped by signal 15 (SIGTERM): stopped what was running; run again to render what is missing" stopping.out \
  || fail "stopping: status $status: $(cat stopping.out)"
[ "$(count frames)" -eq 0 ] || fail "stopping: a chunk ran on to its end"

# The join fails: its status is render.sh's message, and render.sh fails.
rm -f "$FAKE_CAPTURE_LOG"
FAKE_CAPTURE_JOIN_STATUS=3 bash "$RENDER" --chunk 50 --dir joinfails --local 2 -- --start 0 --end 3000 \
  > joinfails.out 2>&1 && fail "join fails: status 0: $(cat joinfails.out)"
grep -q "render.sh: the join failed with status 3 (see .*/logs/join_local.out): fake_capture: the join fails, as asked" joinfails.out \
  || fail "join fails: $(cat joinfails.out)"

# A failing chunk: the others are rendered, the join is not; the status and the message
# say which; run again, only that chunk and the join.
rm -f "$FAKE_CAPTURE_LOG"
FAKE_CAPTURE_FAIL=100 bash "$RENDER" --chunk 50 --dir failing --local 2 -- --start 0 --end 5000 \
  > failing.out 2>&1 && fail "failing: status 0: $(cat failing.out)"
grep -q "chunk 2 failed with status 1 (see .*/logs/chunk_2_local.out)" failing.out || fail "failing: $(cat failing.out)"
grep -q "chunk 100:150 fails" failing/logs/chunk_2_local.out || fail "failing: the chunk's log: $(cat failing/logs/chunk_2_local.out)"
expect_calls frames "0:50 50:100 100:150"
[ "$(count join)" -eq 0 ] || fail "failing: joined despite a failed chunk"
[ ! -e failing/show.mp4 ] || fail "failing: a joined video is there"
rm -f "$FAKE_CAPTURE_LOG"
bash "$RENDER" --chunk 50 --dir failing --local 2 -- --start 0 --end 5000 > failing2.out 2>&1 \
  || fail "failing, again: status $?: $(cat failing2.out)"
expect_calls frames "100:150"
[ "$(count join)" -eq 1 ] || fail "failing, again: no join"

# No state pass where the range needs none; then chunks are not given --state either.
rm -f "$FAKE_CAPTURE_LOG"
FAKE_CAPTURE_STATE_PASS=no bash "$RENDER" --chunk 40 --dir stateless --local 2 -- --start 0 --end 3000 \
  > stateless.out 2>&1 || fail "stateless: status $?: $(cat stateless.out)"
[ "$(count state-pass)" -eq 0 ] || fail "stateless: a state pass ran"
calls frames args | grep -q -- "--state " && fail "stateless: a chunk was given --state"
expect_calls frames "0:40 40:80 80:90"

# PNG output: pictures named by their index on the whole range, no join; a lost picture
# brings back its chunk alone.
rm -f "$FAKE_CAPTURE_LOG"
bash "$RENDER" --chunk 40 --dir png -o frames.png --local 2 -- --start 0 --end 3000 > png.out 2>&1 \
  || fail "png: status $?: $(cat png.out)"
[ "$(ls png/frames_*.png | wc -l)" -eq 90 ] || fail "png: $(ls png/frames_*.png | wc -l) pictures"
[ "$(cat png/frames_000089.png)" = "frame 89" ] || fail "png: the last picture is not frame 89"
[ "$(count join)" -eq 0 ] || fail "png: joined pictures"
rm png/frames_000047.png
rm -f "$FAKE_CAPTURE_LOG"
bash "$RENDER" --chunk 40 --dir png -o frames.png --local 2 -- --start 0 --end 3000 > png2.out 2>&1 \
  || fail "png, again: status $?: $(cat png2.out)"
expect_calls frames "40:80"

# Refused: other options on a folder that holds a render (status 1), and capture options
# that the farm gives itself (status 2). Neither renders anything.
rm -f "$FAKE_CAPTURE_LOG"
bash "$RENDER" --chunk 80 --dir short_last --local 2 -- --start 0 --end 12000 > other.out 2>&1
status=$?
[ $status -eq 1 ] && grep -q "holds a render of other options" other.out || fail "other options: status $status: $(cat other.out)"
bash "$RENDER" --chunk 80 --dir own --local 2 -- --start 0 -o x.mp4 > own.out 2>&1
status=$?
[ $status -eq 2 ] && grep -q "the capture option -o is the farm's" own.out || fail "farm's option: status $status: $(cat own.out)"
[ "$(count frames)" -eq 0 ] || fail "a refused run rendered chunks"
echo "ok"
