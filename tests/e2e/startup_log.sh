#!/usr/bin/env bash
# Start-up of the show on the loader fixture tree: the log from the banner to the
# model's last texture must read exactly as tests/fixtures/loaders/startup.log (the
# window, the eight shader programs, the twenty-eight images, the model). The fixture
# tree has no music, so the program stops at a later stage; its status is not ours.
set -euo pipefail
: "${NIMBORA_SOURCE_DIR:?}" "${NIMBORA_BUILD_DIR:?}"
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24" bash "$0" "$@"
fi

fixtures=$NIMBORA_SOURCE_DIR/tests/fixtures/loaders
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r "$fixtures/data" "$work/"
cd "$work"

SDL_AUDIODRIVER=dummy timeout 60 "$NIMBORA_BUILD_DIR/nimbora" > out.txt 2> err.txt || true

lines=$(wc -l < "$fixtures/startup.log")
head -n "$lines" out.txt > startup.txt
if ! diff -u "$fixtures/startup.log" startup.txt; then
  echo "startup_log: the start-up log differs from the expected one (above)" >&2
  cat err.txt >&2
  exit 1
fi
# Nothing of stages 1 to 5 goes to standard error.
if [ -s err.txt ] && grep -q "LoadShader\|LoadTexture\|Import3DFromFile" err.txt; then
  echo "startup_log: loader messages on standard error:" >&2
  cat err.txt >&2
  exit 1
fi
echo "startup_log: $lines lines as expected"
