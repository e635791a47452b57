# Shared by the end-to-end scripts: a scratch working directory holding the small
# fixture data/ tree, and the built engine.
set -u
NIMBORA=${NIMBORA_BUILD_DIR:?}/nimbora
FIXTURE=${NIMBORA_SOURCE_DIR:?}/tests/fixtures/e2e/data
export SDL_AUDIODRIVER=dummy

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cp -r "$FIXTURE" "$scratch/data"
cd "$scratch"

fail() { echo "FAIL: $*"; echo "--- log:"; cat "$scratch/log" 2>/dev/null; exit 1; }

# expect_line N TEXT: line N of the log is exactly TEXT
expect_line() {
  local got
  got=$(sed -n "$1p" "$scratch/log")
  [ "$got" = "$2" ] || fail "line $1: expected [$2], got [$got]"
}

# expect_in_order TEXT...: each text is a whole line of the log, in this order
expect_in_order() {
  local from=1 n
  for text in "$@"; do
    n=$(tail -n +"$from" "$scratch/log" | grep -nxF -- "$text" | head -1 | cut -d: -f1)
    [ -n "$n" ] || fail "missing, or out of order: [$text]"
    from=$((from + n))
  done
}

# same_pictures WHOLE CHUNKS WHAT FRAMES: the folder CHUNKS holds exactly the PNG files
# of the folder WHOLE, byte for byte, and both hold FRAMES pictures (lists of both in
# WHOLE.list and CHUNKS.list), so that a run writing none cannot pass
same_pictures() {
  (cd "$1" && ls ./*.png) > "$1.list"
  (cd "$2" && ls ./*.png) > "$2.list"
  [ "$(wc -l < "$1.list")" -eq "$4" ] && [ "$(wc -l < "$2.list")" -eq "$4" ] \
    || fail "$3: $(wc -l < "$1.list") pictures from the whole run, $(wc -l < "$2.list") from the chunks, not $4"
  cmp -s "$1.list" "$2.list" || fail "$3: the chunks wrote other files: $(diff "$1.list" "$2.list" | head -5)"
  while read -r f; do
    cmp -s "$1/$f" "$2/$f" || fail "$3: $f differs from the whole run's"
  done < "$1.list"
}

# start_engine [ARG...]: the engine in the background with its log in log and err;
# sets pid, and wid once its window is up.
start_engine() {
  "$NIMBORA" "$@" > log 2> err &
  pid=$!
  wid=$(timeout 60 xdotool search --sync --onlyvisible --name "NIMBORA window" | head -1) || fail "no window"
}

# wait_for_line REGEX [SECONDS]: waits until a line of the log matches the extended
# REGEX, for 30 seconds or as long as given (a loaded machine starts the engine slowly).
wait_for_line() {
  local deadline=$((SECONDS + ${2:-30}))
  until grep -qE -- "$1" "$scratch/log" 2>/dev/null; do
    [ $SECONDS -lt "$deadline" ] || fail "no line like [$1] within ${2:-30} s"
    sleep 0.1
  done
}

# quit_with_key KEY: presses KEY in the window $wid (again, should it land before the
# window takes the focus) until the engine $pid ends; its exit status in $status.
quit_with_key() {
  for _ in $(seq 100); do
    kill -0 "$pid" 2>/dev/null || break
    xdotool windowfocus "$wid" key "$1" 2>/dev/null
    sleep 0.2
  done
  kill -0 "$pid" 2>/dev/null && { kill "$pid"; fail "still running after the key $1"; }
  wait "$pid"; status=$?
}

# ---------------------------------------------------------------- live mode's scripts
READ_XWD="python3 $NIMBORA_SOURCE_DIR/tests/e2e/read_xwd.py"

# wait_for REGEX [SECONDS]: until a line of the log matches; prints the first match.
wait_for() {
  local deadline=$((SECONDS + ${2:-20}))
  until grep -m1 -E -- "$1" log; do
    kill -0 $pid 2>/dev/null || fail "the engine ended while waiting for [$1]"
    [ $SECONDS -lt $deadline ] || fail "no line [$1]"
    sleep 0.1
  done
}
# wait_after N REGEX [SECONDS]: as wait_for, among the lines after line N.
wait_after() {
  local deadline=$((SECONDS + ${3:-20}))
  until tail -n +"$(($1 + 1))" log | grep -m1 -E -- "$2"; do
    kill -0 $pid 2>/dev/null || fail "the engine ended while waiting for [$2]"
    [ $SECONDS -lt $deadline ] || fail "no line [$2] after line $1"
    sleep 0.1
  done
}
line_count() { wc -l < log; }
key() { xdotool windowfocus --sync "$wid" key "$1" 2>/dev/null || xdotool key "$1"; }
# pixel X Y: the colour ("R G B") of the window's pixel at (X, Y); negative counts from
# the right or the bottom.
pixel() { xwd -silent -id "$wid" > shot.xwd && $READ_XWD shot.xwd "$1" "$2"; }
# The window's pixel at (-20, -20), away from the HUD and the banner.
corner() { pixel -20 -20; }
# Whether the red banner is up: a pixel of it, on the window's top edge left of the HUD.
banner_shows() { local p; p=$(pixel 2 2); set -- $p; [ "$1" -ge 100 ] && [ "$2" -le 60 ] && [ "$3" -le 60 ]; }
