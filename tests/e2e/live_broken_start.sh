#!/usr/bin/env bash
# Live mode opens on broken data, where the show refuses it: each file that does not
# load is stood in for (a magenta program, a placeholder image, no model, no score, no
# mapping) and named on the red banner, and a good save brings the real one in and takes
# the banner down. What live mode cannot stand in for (no data/ folder, no soundtrack,
# no audio device) still ends start-up with status 1 and the reason on standard error.
. "$(dirname "$0")/lib.bash" || exit 1
cp -r data pristine

# file | how it is damaged | the start-up's line for it (grep -E, after the tab)
cases=(
  "data/shaders/vhs.fs|broken|LoadShaderPrograms\(\) - data/shaders/vhs.fs: the fragment shader did not compile: 0:[0-9]+\([0-9]+\): error: .+: a magenta stand-in draws in its place"
  "data/gfx/noise.jpg|empty|LoadTexture\(\) - data/gfx/noise.jpg: .+: a placeholder is drawn in its place"
  "data/models/figure01.obj|missing|LoadModel\(\) - data/models/figure01.obj: No such file or directory: no model is drawn until a good save"
  "data/music/music.mid|empty|LoadMIDIEventList\(\) - data/music/music.mid: the file is empty: no MIDI events until a good save"
  "data/music/mapping.txt|missing|ParseMIDITimeline\(\) - data/music/mapping.txt: No such file or directory: no slot is driven until a good save"
)
for row in "${cases[@]}"; do
  IFS='|' read -r file how line <<< "$row"
  rm -rf data && cp -r pristine data
  case $how in
    broken) echo 'void main() { gl_FragColor = vec4(0.0, 1.0, 0.0, 1.0) }' > "$file" ;;
    empty) : > "$file" ;;
    missing) rm "$file" ;;
  esac
  start_engine --live
  wait_for '^--- NIMBORA ENGINE: StartMainLoop\(\)$' >/dev/null
  grep -qE $'^\t'"$line\$" log || fail "$file $how: no line [$line]"
  [ -s err ] && fail "$file $how: standard error: $(cat err)"
  for _ in $(seq 30); do banner_shows && break; sleep 0.1; done
  banner_shows || fail "$file $how: no banner at the top: $(pixel 2 2)"
  if [ "$file" = data/shaders/vhs.fs ]; then
    [ "$(corner)" = "255 0 255" ] || fail "the stand-in program is not magenta: $(corner)"
  fi

  # A good save: the real one comes in, the banner goes.
  n=$(line_count)
  cp "pristine/${file#data/}" "$file.new" && mv "$file.new" "$file"
  wait_after "$n" '^--- NIMBORA ENGINE: ReloadFile\(\) success$' >/dev/null
  for _ in $(seq 30); do banner_shows || break; sleep 0.1; done
  banner_shows && fail "$file $how: the banner stays after a good save"
  if [ "$file" = data/shaders/vhs.fs ]; then
    [ "$(corner)" = "255 0 255" ] && fail "the stand-in program stays after a good save"
  fi
  quit_with_key Escape
  [ $status -eq 0 ] || fail "$file $how: exit status $status"
done

# What cannot be stood in for.
rm -rf data && cp -r pristine data
rm -rf data
timeout 60 "$NIMBORA" --live > log 2> err; status=$?
[ $status -eq 1 ] || fail "no data/: exit status $status"
[ "$(cat err)" = "nimbora: data/: No such file or directory" ] || fail "no data/: standard error: $(cat err)"

cp -r pristine data && rm data/music/main_theme.mp3
timeout 60 "$NIMBORA" --live > log 2> err; status=$?
[ $status -eq 1 ] || fail "no soundtrack: exit status $status"
[ "$(cat err)" = "nimbora: data/music/main_theme.mp3: No such file or directory" ] ||
  fail "no soundtrack: standard error: $(cat err)"

rm -rf data && cp -r pristine data
SDL_AUDIODRIVER=no-such-driver timeout 60 "$NIMBORA" --live > log 2> err; status=$?
[ $status -eq 1 ] || fail "no audio device: exit status $status"
grep -q "StartMainLoop" log && fail "no audio device: the frame loop started"
echo "ok"
