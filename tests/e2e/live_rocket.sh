#!/usr/bin/env bash
# nimbora --live --rocket against a small fake editor (tests/e2e/fake_editor.py): the
# greeting and the track requests (and no row of the engine's own while linking), a key
# that paints the window, the editor's row and pause moving the show (which resumes
# where it paused), a key that is no number refused, its save writing the track file
# and a failed save in one line, garbage dropping the link and the engine coming back
# within a few seconds; Esc still quits with status 0.
. "$(dirname "$0")/lib.bash"
cp "$NIMBORA_SOURCE_DIR/tests/fixtures/rocket/data/shaders/fixture.fs" data/shaders/vhs.fs
exec python3 "$NIMBORA_SOURCE_DIR/tests/e2e/fake_editor.py" "$NIMBORA" "$NIMBORA_SOURCE_DIR/tests/e2e/read_xwd.py"
