#!/usr/bin/env bash
# SIGTERM, SIGINT and SIGHUP end the show like a key, with the log in a file: the log
# arrives line by line while the show runs, ends with a whole line which is the quit
# line, and the status is 128 + the signal's number.
. "$(dirname "$0")/lib.bash"

# signal | its number
signals=("TERM|15" "INT|2" "HUP|1")
for row in "${signals[@]}"; do
  IFS='|' read -r name number <<< "$row"
  "$NIMBORA" > log 2> err &
  pid=$!
  # The frame loop has drawn into its framebuffers: these lines are in the file while
  # the show still runs.
  for _ in $(seq 600); do
    grep -q $'^\tInitFBO() status' log && break
    kill -0 $pid 2>/dev/null || break
    sleep 0.1
  done
  kill -0 $pid 2>/dev/null || fail "SIG$name: the show ended before the signal ($(cat err))"
  grep -q $'^\tInitFBO() status' log || { kill -KILL $pid; fail "SIG$name: no frame loop lines in the log"; }
  kill -"$name" $pid
  wait $pid; status=$?
  [ $status -eq $((128 + number)) ] || fail "SIG$name: exit status $status, expected $((128 + number))"
  [ "$(tail -c 1 log | od -An -c | tr -d ' ')" = '\n' ] || fail "SIG$name: the log ends mid-line"
  [ "$(tail -n 1 log)" = "--- NIMBORA ENGINE: time to quit()" ] \
    || fail "SIG$name: last line [$(tail -n 1 log)]"
  [ "$(grep -c "time to quit" log)" -eq 1 ] || fail "SIG$name: quit more than once"
  expect_in_order "--- NIMBORA ENGINE: StartMainLoop()" "--- NIMBORA ENGINE: time to quit()"
done
echo "ok"
