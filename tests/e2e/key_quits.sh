#!/usr/bin/env bash
# The show starts, reaches its frame loop, and any character key ends it with status 0.
. "$(dirname "$0")/lib.bash"

start_engine
# Let it run a few frames, then press a key (again, should it land before the window
# takes the focus).
sleep 1
quit_with_key x
[ $status -eq 0 ] || fail "exit status $status"

expect_line 1 "--- NIMBORA ENGINE: quorvane foundation NIMBORA ENGINE 0.1 - dosing, please wait"
expect_line 2 "--- NIMBORA ENGINE: InitGraphics()"
expect_in_order \
  "--- NIMBORA ENGINE: InitGraphics() success" \
  '--- NIMBORA ENGINE: LoadShader("data/shaders/projector")' \
  '--- NIMBORA ENGINE: LoadShader("data/shaders/vhs") success' \
  '--- NIMBORA ENGINE: LoadTexture("data/gfx/scene.jpg") success' \
  '--- NIMBORA ENGINE: LoadTexture("data/gfx/noise.jpg") success' \
  '--- NIMBORA ENGINE: Import3DFromFile("data/models/figure01.obj") success' \
  '--- NIMBORA ENGINE: LoadMIDIEventList("data/music/music.mid")' \
  "--- NIMBORA ENGINE: LoadMIDIEventList() success" \
  '--- NIMBORA ENGINE: ParseMIDITimeline("data/music/mapping.txt")' \
  'MIDI track #1 ("kick") maps to shader param 0, type: trig' \
  'MIDI track #3 ("second") maps to shader param 1, type: param' \
  "--- NIMBORA ENGINE: ParseMIDITimeline() success" \
  "--- NIMBORA-ENGINE: InitAudio()" \
  $'\tInitAudio() - loading soundtrack from file "data/music/main_theme.mp3"' \
  "--- NIMBORA ENGINE: StartMainLoop()" \
  "--- NIMBORA ENGINE: reshape event: 800x600" \
  $'\tframebuffer size: 800x600' \
  $'\tInitFBO() status: GL_FRAMEBUFFER_COMPLETE' \
  $'\tInitFBO() status: GL_FRAMEBUFFER_COMPLETE' \
  $'\tInitFBO() status: GL_FRAMEBUFFER_COMPLETE' \
  "--- NIMBORA ENGINE: time to quit()"
grep -qE $'^\tInitGraphics\\(\\) status: Using GLEW [0-9.]+$' log || fail "no GLEW line"
grep -qE $'^\tstreaming file \\[[0-9]+ bytes\\]$' log || fail "no streaming line"
[ "$(tail -n 1 log)" = "--- NIMBORA ENGINE: time to quit()" ] || fail "quit is not the last line"
echo "ok"
