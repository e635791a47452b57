#!/usr/bin/env bash
# The command line: bad options end with the usage on standard error and status 2
# before anything else happens; --help is the usage on standard output and status 0;
# --start past the soundtrack's end starts at its end.
. "$(dirname "$0")/lib.bash"

bad=(
  "--scene 7"
  "--scene -1"
  "--scene a/b"
  "--scene -x"
  "--start -5"
  "--start abc"
  "--start 12ms"
  "--start"
  "--live=1"
  "--bogus"
  "--rocket"
  "--rocket 127.0.0.1:1338"
  "--live --rocket host:port"
  "--live --rows-per-beat 0"
  "--audio-offset"
  "--audio-offset 2001"
  "--audio-offset -2001"
  "--audio-offset 1.5"
  "--audio-offset 20ms"
)
for args in "${bad[@]}"; do
  # shellcheck disable=SC2086
  "$NIMBORA" $args > log 2> err; status=$?
  [ $status -eq 2 ] || fail "[$args]: status $status, not 2"
  [ ! -s log ] || fail "[$args]: wrote to standard output"
  grep -q '^usage: nimbora ' err || fail "[$args]: no usage on standard error"
done

"$NIMBORA" --help > log 2> err; status=$?
[ $status -eq 0 ] || fail "--help: status $status"
grep -q '^usage: nimbora ' log || fail "--help: no usage on standard output"
[ ! -s err ] || fail "--help wrote to standard error"

# The fixture's soundtrack is about 1.5 s long.
"$NIMBORA" --start 99999999 > log 2> err &
pid=$!
for _ in $(seq 200); do grep -q 'StartMainLoop' log && break; sleep 0.1; done
kill $pid; wait $pid
seek=$(sed -n 's/^--- NIMBORA ENGINE: seek to \([0-9]*\) ms$/\1/p' log)
[ -n "$seek" ] && [ "$seek" -gt 1000 ] && [ "$seek" -lt 2000 ] || fail "--start past the end seeked to [$seek] ms"
grep -q 'audio' log && fail "the show without --audio-offset spoke of the audio latency"

# With --audio-offset the show says the offset, and the latency it uses with its source
# (the dummy driver holds nothing: the offset alone).
"$NIMBORA" --audio-offset -40 > log 2> err &
pid=$!
for _ in $(seq 200); do grep -q 'audio latency' log && break; sleep 0.1; done
kill $pid; wait $pid
grep -qx -- '--- NIMBORA ENGINE: audio offset -40 ms' log || fail "no offset line"
grep -qx -- '--- NIMBORA ENGINE: audio latency -40.0 ms: none 0.0 ms, offset -40 ms' log \
  || fail "no latency line: $(grep audio log)"
echo "ok"
