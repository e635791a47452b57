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
