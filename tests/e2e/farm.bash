# Shared by the farm scripts' tests: lib.bash's scratch directory, tools/farm/render.sh
# with the stand-in capture (fake_capture, which records every call in calls.log), and
# questions about the calls it recorded.
. "$(dirname "${BASH_SOURCE[0]}")/lib.bash"
RENDER=$NIMBORA_SOURCE_DIR/tools/farm/render.sh
export NIMBORA_CAPTURE=$NIMBORA_SOURCE_DIR/tests/e2e/fake_capture
export FAKE_CAPTURE_LOG=$scratch/calls.log

# calls MODE [FIELD]: one line per recorded call of MODE (plan, state-pass, frames,
# join), in the order they started: FIELD of it (range: the A:B of --frames, the
# default; args; status; job; task)
calls() {
  [ -e "$FAKE_CAPTURE_LOG" ] || return 0
  sort -t$'\t' -k3,3n "$FAKE_CAPTURE_LOG" | awk -F'\t' -v mode="$1" -v field="${2:-range}" '
    $1 != mode { next }
    field == "range" { n = split($7, a, " "); for (i = 1; i < n; i++) if (a[i] == "--frames") print a[i + 1]; next }
    field == "args" { print $7 } field == "status" { print $2 } field == "job" { print $5 }
    field == "task" { print $6 }'
}

# count MODE: how many MODE calls were recorded
count() { calls "$1" status | wc -l; }

# expect_calls MODE WANT: the --frames ranges of the recorded calls, sorted, are WANT
expect_calls() {
  local got
  got=$(calls "$1" | sort -t: -k1,1n | tr '\n' ' ' | sed 's/ $//')
  [ "$got" = "$2" ] || fail "$1 calls: [$got], expected [$2]"
}

# expect_order: the state pass ended before any chunk began, and every chunk ended
# before the join began.
expect_order() {
  local verdict
  verdict=$(awk -F'\t' '
    { if (!($1 in first) || $3 < first[$1]) first[$1] = $3
      if (!($1 in last) || $4 > last[$1]) last[$1] = $4 }
    END {
      split("state-pass frames state-pass join frames join", p, " ")
      for (i = 1; i < 6; i += 2)
        if ((p[i] in last) && (p[i + 1] in first) && first[p[i + 1]] < last[p[i]])
          printf "a %s call began %.2f s before the last %s call ended\n", p[i + 1], last[p[i]] - first[p[i + 1]], p[i]
    }' "$FAKE_CAPTURE_LOG")
  [ -z "$verdict" ] || fail "out of order: $verdict"
}

# most_at_once: the most chunk calls that ran at one time
most_at_once() {
  awk -F'\t' '$1 == "frames" { s[n] = $3; e[n] = $4; n++ }
    END { for (i = 0; i < n; i++) { c = 0; for (j = 0; j < n; j++) if (s[j] <= s[i] && s[i] < e[j]) c++; if (c > m) m = c }; print m + 0 }' \
    "$FAKE_CAPTURE_LOG"
}
