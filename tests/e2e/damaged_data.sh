#!/usr/bin/env bash
# Each data file of the show missing, empty, damaged, a FIFO or a directory: start-up
# stops at once with status 1, the loader's success line for that file never comes,
# and standard error names the file with the reason ("nimbora: <file>: <reason>", for a
# shader with the compiler's first error line). A
# score cut short loads what it holds and says where each track ends, and
# `nimbora-sync check` warns of it with status 1.
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24" bash "$0" "$@"
fi
. "$(dirname "$0")/lib.bash"
SYNC=$NIMBORA_BUILD_DIR/tools/nimbora-sync
cp -r data pristine

# damage FILE HOW: makes FILE missing, empty, damaged (bytes no loader accepts), a
# FIFO or a directory.
damage() {
  rm -rf "$1"
  case $2 in
    missing) ;;
    empty) : > "$1" ;;
    damaged) printf 'MThx\001\002not %s\nf 1 2 3\n' "$1" > "$1" ;;   # a face of absent vertices, for the model
    fifo) mkfifo "$1" ;;
    directory) mkdir "$1" ;;
  esac
}

# file | the success line it would get (a whole line) | reason on standard error, per
# kind of damage (a grep -E pattern after "nimbora: <file>: ")
files=(
  "data/shaders/vhs.fs|--- NIMBORA ENGINE: LoadShader(\"data/shaders/vhs\") success"
  "data/gfx/noise.jpg|--- NIMBORA ENGINE: LoadTexture(\"data/gfx/noise.jpg\") success"
  "data/models/figure01.obj|--- NIMBORA ENGINE: Import3DFromFile(\"data/models/figure01.obj\") success"
  "data/music/music.mid|--- NIMBORA ENGINE: LoadMIDIEventList() success"
  "data/music/mapping.txt|--- NIMBORA ENGINE: ParseMIDITimeline() success"
  "data/music/main_theme.mp3|--- NIMBORA ENGINE: StartMainLoop()"
)
# A shader that does not compile: the reason is followed by the compiler's first error
# line, with its line and column.
compiler_error='0:[0-9]+\([0-9]+\): error: .+'
# kind of damage | shader | image | model | MIDI | mapping | soundtrack ("-": not a failure)
reasons=(
  "missing|cannot read the fragment shader source|No such file or directory|No such file or directory|No such file or directory|No such file or directory|No such file or directory"
  "empty|the fragment shader did not compile: $compiler_error|.+|.+|the file is empty|-|.+"
  "damaged|the fragment shader did not compile: $compiler_error|.+|.+|not a Standard MIDI File|-|.+"
  "fifo|cannot read the fragment shader source|is not a regular file|is not a regular file|is not a regular file|is not a regular file|is not a regular file"
  "directory|cannot read the fragment shader source|is a directory|is a directory|is a directory|is a directory|is a directory"
)

ran=0
for row in "${reasons[@]}"; do
  how=${row%%|*}
  IFS='|' read -r -a why <<< "$row"
  for i in "${!files[@]}"; do
    IFS='|' read -r file success <<< "${files[$i]}"
    reason=${why[$((i + 1))]}
    [ "$reason" = "-" ] && continue
    rm -rf data && cp -r pristine data
    damage "$file" "$how"
    timeout 60 "$NIMBORA" > log 2> err; status=$?
    what="$file $how"
    [ $status -ne 124 ] || fail "$what: still running after 60 s"
    [ $status -eq 1 ] || fail "$what: exit status $status"
    grep -qxF -- "$success" log && fail "$what: the success line came"
    grep -qE -- "^nimbora: $file: ($reason)\$" err || fail "$what: standard error reads: $(cat err)"
    grep -q "StartMainLoop" log && fail "$what: the frame loop started"
    ran=$((ran + 1))
  done
done
echo "$ran damaged data sets refused"

# A score cut short: the tracks load as far as they go, the log says where, and
# start-up goes on (up to the missing soundtrack, here); the sync tool checks the whole
# score clean and warns of the cut one with status 1.
"$SYNC" check pristine/music/music.mid pristine/music/mapping.txt > check.out 2>&1 \
  || fail "check of the whole score: status $? ($(tail -n 3 check.out))"
size=$(stat -c %s pristine/music/music.mid)
# bytes kept | the engine's line (grep -E) | the sync tool's warning (grep -E)
cuts=(
  "$((size - 10))|track [0-9]+ is cut short at byte [0-9]+: [0-9]+ events kept|the track is cut short at byte [0-9]+: [0-9]+ events? kept"
  "$((size * 2 / 3))|the file ends before its last [0-9]+ tracks: [0-9]+ of [0-9]+ tracks loaded|the file ends before its last [0-9]+ tracks?"
)
for row in "${cuts[@]}"; do
  IFS='|' read -r keep line warning <<< "$row"
  rm -rf data && cp -r pristine data
  rm data/music/main_theme.mp3
  head -c "$keep" pristine/music/music.mid > data/music/music.mid
  timeout 60 "$NIMBORA" > log 2> err
  grep -qE $'^\tLoadMIDIEventList\\(\\) - '"$line\$" log || fail "cut at $keep: no line [$line]"
  expect_in_order "--- NIMBORA ENGINE: LoadMIDIEventList() success" \
    "--- NIMBORA ENGINE: ParseMIDITimeline() success"
  grep -q "music.mid" err && fail "cut at $keep: the score stopped start-up: $(cat err)"

  "$SYNC" check data/music/music.mid data/music/mapping.txt > check.out 2>&1; status=$?
  [ $status -eq 1 ] || fail "cut at $keep: check exits with $status"
  grep -qE "^    warning: $warning\$" check.out || fail "cut at $keep: check warns: $(cat check.out)"
done
echo "ok"
