#!/usr/bin/env bash
# Live mode with scene files, through the file system and the window: a scene file
# saved good shows, saved broken keeps the last good picture under the red banner with
# the compiler's log naming the file's line; a saved playlist is swapped in whole (a
# scene file it names that is not there yet stands in magenta, and shows when it comes)
# or refused with the last good one kept; a deleted one gives the built-in playlist back.
. "$(dirname "$0")/lib.bash" || exit 1

# save PATH: standard input into PATH, as editors save (a new file renamed over the old).
save() { cat > "$1.new" && mv "$1.new" "$1"; }
# shows "R G B": the window's corner turns that colour within 3 s.
shows() {
  for _ in $(seq 30); do [ "$(corner)" = "$1" ] && return 0; sleep 0.1; done
  return 1
}
# paints EXPRESSION: a scene file with a colour input that paints EXPRESSION.
paints() {
  printf '/*{"ISFVSN": "2", "INPUTS": [{"NAME": "colour", "TYPE": "color", "DEFAULT": [0, 1, 0, 1]}]}*/\n'
  printf 'void main() { gl_FragColor = %s; }\n' "$1"
}

mkdir data/scenes
paints colour > data/scenes/solid.fs
printf '0 solid colour=1,0,0,1\n300000 end\n' > data/playlist.txt
for n in $(seq 50); do paints 'vec4(0.5' > "data/scenes/unnamed_$n.fs"; done   # files nothing names

start_engine --live
wait_for '^--- NIMBORA ENGINE: StartLiveMode\(\)$' >/dev/null
shows "255 0 0" || fail "the playlist's scene file does not show: $(corner)"
grep -q 'unnamed_' log && fail "files nothing names were read"

# A good save of the scene file: its new picture.
n=$(line_count)
paints colour.bgra | save data/scenes/solid.fs
shows "0 0 255" || fail "the saved scene file does not show: $(corner)"
wait_after "$n" '^--- NIMBORA ENGINE: LoadSceneFile\(\) success: 1 inputs, 1 passes, GLSL [0-9]+$' >/dev/null

# A broken one: the log names the file's line 3, the last good picture stays, the banner is up.
n=$(line_count)
printf '/*{"ISFVSN": "2", "INPUTS": [{"NAME": "colour", "TYPE": "color"}]}*/\nvoid main() {\n  gl_FragColor = colour * missing;\n}\n' |
  save data/scenes/solid.fs
wait_after "$n" '^--- NIMBORA ENGINE: data/scenes/solid.fs: solid.fs does not compile: solid.fs:3\([0-9]+\): error' >/dev/null
wait_after "$n" $'^\tLoadSceneFile\\(\\) - data/scenes/solid.fs: the last good version draws on$' >/dev/null
for _ in $(seq 30); do banner_shows && break; sleep 0.1; done
banner_shows || fail "no banner after a broken save: $(pixel 2 2)"
[ "$(corner)" = "0 0 255" ] || fail "the last good picture did not stay: $(corner)"

# Mended: the banner goes (green: a red picture would read as the banner).
paints colour.grba | save data/scenes/solid.fs
shows "0 255 0" || fail "the mended scene file does not show: $(corner)"
for _ in $(seq 30); do banner_shows || break; sleep 0.1; done
banner_shows && fail "the banner stays after a good save"

# A playlist naming a file that is not there yet: magenta, then the file when it comes.
n=$(line_count)
printf '0 fresh colour=0,0,1,1\n300000 end\n' | save data/playlist.txt
shows "255 0 255" || fail "no magenta stand-in for a file not there yet: $(corner)"
wait_after "$n" '^--- NIMBORA ENGINE: LoadPlaylist\("data/playlist.txt"\) success: 1 entries, 2 scene files, the end at 300000 ms$' >/dev/null
paints colour | save data/scenes/fresh.fs
shows "0 0 255" || fail "the new scene file does not show: $(corner)"

# A playlist that does not read: refused, the last good one plays on.
n=$(line_count)
printf '0 fresh colour=0,0,1,1\n100 fresh colour=1\n300000 end\n' | save data/playlist.txt
wait_after "$n" '^--- NIMBORA ENGINE: data/playlist.txt: line 2: input "colour" is a color' >/dev/null
wait_after "$n" '^--- NIMBORA ENGINE: ReloadFile\("data/playlist.txt"\) failed: the last good version stays$' >/dev/null
sleep 0.3
[ "$(corner)" = "0 0 255" ] || fail "the last good playlist did not stay: $(corner)"

# Deleted: the built-in playlist, and the banner goes.
n=$(line_count)
rm data/playlist.txt
wait_after "$n" '^--- NIMBORA ENGINE: LoadPlaylist\(\) - data/playlist.txt is gone: the built-in playlist plays$' >/dev/null
for _ in $(seq 30); do [ "$(corner)" != "0 0 255" ] && break; sleep 0.1; done
[ "$(corner)" != "0 0 255" ] || fail "the scene file stays without a playlist"

quit_with_key Escape
[ $status -eq 0 ] || fail "exit status $status"
[ -s err ] && fail "standard error: $(cat err)"
echo "ok"
