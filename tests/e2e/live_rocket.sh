#!/usr/bin/env bash
# nimbora --live --rocket against a small fake editor (tests/e2e/fake_editor.py): the
# greeting and the track requests, a key that paints the window, the editor's row and
# pause moving the show, its save writing the track file, garbage dropping the link
# and the engine coming back within a few seconds; Esc still quits with status 0.
. "$(dirname "$0")/lib.bash"
cp "$NIMBORA_SOURCE_DIR/tests/fixtures/rocket/data/shaders/fixture.fs" data/shaders/vhs.fs
exec python3 "$NIMBORA_SOURCE_DIR/tests/e2e/fake_editor.py" "$NIMBORA" "$NIMBORA_SOURCE_DIR/tests/e2e/read_xwd.py"
