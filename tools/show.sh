#!/usr/bin/env bash
# Installs what the show needs, builds it and runs it from the repository's root,
# where data/ is. Where there is no display to show it on, it renders the show to a
# video file instead (show.mp4 in the repository's root) and says where it is.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh show
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

if [ -z "${DISPLAY:-}" ] || ! xdpyinfo >/dev/null 2>&1; then
  echo "show.sh: no display to show it on; rendering the show to a video instead" >&2
  cmake --build build -j"$(nproc)" --target nimbora-capture
  ./build/tools/nimbora-capture -o show.mp4
  echo "show.sh: the show is in $PWD/show.mp4 (the engine's log in $PWD/show.log)"
  exit 0
fi

cmake --build build -j"$(nproc)" --target nimbora
exec ./build/nimbora "$@"
