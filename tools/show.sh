#!/usr/bin/env bash
# Installs what the show needs, builds it and runs it from the repository's root,
# where data/ is.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh show
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target nimbora
exec ./build/nimbora "$@"
