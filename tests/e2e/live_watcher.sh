#!/usr/bin/env bash
# Live mode's watcher under careless and hostile use: after each of these commands, as a
# user types them, two saves of a shader in a row both show in the window. A save into a
# data/ that was moved away reaches nothing.
. "$(dirname "$0")/lib.bash" || exit 1

start_engine --live
wait_for '^--- NIMBORA ENGINE: StartLiveMode\(\)$' >/dev/null
cp -r data/shaders shaders.copy

# paint R G B DIR: DIR/shaders/vhs.fs paints the window that colour, saved as editors save.
paint() {
  printf 'void main() { gl_FragColor = vec4(%s, %s, %s, 1.0); }\n' "$1" "$2" "$3" > "$4/shaders/vhs.fs.new"
  mv "$4/shaders/vhs.fs.new" "$4/shaders/vhs.fs"
}
# shows "R G B": the window's corner turns that colour within 3 s (a second, plus room
# for a loaded machine and the screenshots).
shows() {
  for _ in $(seq 30); do [ "$(corner)" = "$1" ] && return 0; sleep 0.1; done
  return 1
}

commands=(
  'touch data/t_{1..100}.txt'
  'mkdir data/bak{1..11} && rm -rf data/shaders && cp -r shaders.copy data/shaders'
  'mv data data.old && cp -r data.old data'
)
for command in "${commands[@]}"; do
  bash -c "$command" || fail "[$command] failed"
  paint 1 0 0 data
  shows "255 0 0" || fail "after [$command] the first save does not show: $(corner)"
  paint 0 0 1 data
  shows "0 0 255" || fail "after [$command] the second save does not show: $(corner)"
done
grep -q 'ReloadFile("data/t_' log && fail "files the show does not read were reloaded"

paint 0 1 0 data.old
sleep 1.5
[ "$(corner)" = "0 0 255" ] || fail "a save into data.old/ reached the show: $(corner)"

quit_with_key Escape
[ $status -eq 0 ] || fail "exit status $status"
echo "ok"
