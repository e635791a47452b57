#!/usr/bin/env bash
# A window wider or taller than the largest framebuffer the driver makes (16384 on
# llvmpipe) does not end the show: the framebuffers are cut to the largest size with
# a line in the log, the show goes on, and a key still ends it with status 0.
. "$(dirname "$0")/lib.bash"

start_engine
largest=$(glxinfo -l 2>/dev/null | sed -n 's/^ *GL_MAX_TEXTURE_SIZE = \([0-9]*\)$/\1/p' | head -1)
[ -n "$largest" ] || largest=16384

# window size asked for | the framebuffers' size (thin ones: a square of the largest
# size would be gigabytes of framebuffers)
sizes=(
  "$((largest + 1)) 64|${largest}x64"
  "64 $((largest + 1))|64x${largest}"
  "$((largest + 100)) 32|${largest}x32"
)
for row in "${sizes[@]}"; do
  IFS='|' read -r asked drawn <<< "$row"
  read -r w h <<< "$asked"
  xdotool windowsize "$wid" "$w" "$h"
  for _ in $(seq 300); do
    grep -qxF $'\t'"framebuffer size: $drawn" log && break
    kill -0 $pid 2>/dev/null || fail "$asked: the show ended ($(cat err))"
    sleep 0.1
  done
  expect_in_order "--- NIMBORA ENGINE: reshape event: ${w}x${h}" \
    $'\t'"reshape() - the window is larger than the largest framebuffer (${largest}x${largest}): drawing $drawn" \
    $'\t'"framebuffer size: $drawn"
done
grep -q "InitFBO() error" log && fail "a framebuffer was incomplete"
# Some frames at the last size, then a key.
xdotool windowsize "$wid" 320 200
sleep 0.5
quit_with_key x
[ $status -eq 0 ] || fail "exit status $status"
[ "$(tail -n 1 log)" = "--- NIMBORA ENGINE: time to quit()" ] || fail "quit is not the last line"
echo "ok"
