#!/usr/bin/env bash
# Installs what the show needs, builds it and runs it from the repository's root,
# where data/ is. Where there is no display to show it on, it renders the show to a
# video file instead (show.mp4 in the repository's root) and says where it is: a
# 640x360 preview by default (a full-size render takes far longer on a software
# renderer), or at the size given as SHOW_SIZE=WxH. Stopped with Ctrl-C, the render
# keeps the part it has done as a playable video.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh show
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

if [ -z "${DISPLAY:-}" ] || ! xdpyinfo >/dev/null 2>&1; then
  size=${SHOW_SIZE:-640x360}
  echo "show.sh: no display to show it on; rendering the show to a video instead" >&2
  if [ -z "${SHOW_SIZE:-}" ]; then
    echo "show.sh: a ${size} preview; for full size run: SHOW_SIZE=1280x720 bash tools/show.sh" >&2
  fi
  echo "show.sh: Ctrl-C stops the render and keeps what is done as a playable video" >&2
  cmake --build build -j"$(nproc)" --target nimbora-capture
  status=0
  ./build/tools/nimbora-capture -o show.mp4 -s "$size" || status=$?
  if [ -f show.mp4 ] && [ "$status" -eq 0 -o "$status" -gt 128 ]; then
    echo "show.sh: the show is in $PWD/show.mp4 (the engine's log in $PWD/show.log)"
  fi
  exit "$status"
fi

cmake --build build -j"$(nproc)" --target nimbora
exec ./build/nimbora "$@"
