#!/usr/bin/env bash
# The show on the small fixture tree with a playlist file and scene files: a table of
# broken inputs (playlist lines of several kinds, headers that are not JSON or declare
# what cannot be, a missing imported image, a target read before it is drawn, sizes
# that do not evaluate or do not fit, a binding that does not fit its input, hostile
# headers, GLSL that does not compile) is each refused at start-up with status 1 and
# one line on standard error naming the file (and the line); none crashes or hangs.
# Then --scene NAME shows a scene file, even one named like a built-in scene.
. "$(dirname "$0")/lib.bash" || exit 1
mkdir -p data/scenes
cp "$NIMBORA_SOURCE_DIR/tests/fixtures/isf/generator.fs" data/scenes/gen.fs

# A scene file of its own for each case below: bad.fs, shown by a playlist of one entry.
nested=$(python3 -c "print('[' * 30000 + ']' * 30000)")
many=$(python3 -c "print(','.join(['{}'] * 10000))")
plain='void main() { gl_FragColor = vec4(1.0); }'

# what | playlist (\n for new lines) | bad.fs ("" none) | standard error, a whole line (grep -xE)
cases=(
  "no end line|0 0\n1000 1\n||nimbora: data/playlist\.txt: line 2: no end: .*"
  "a start before the one above|0 0\n500 1\n400 2\n1000 end\n||nimbora: data/playlist\.txt: line 3: 400 is not later than .*"
  "a first entry after 0|500 0\n1000 end\n||nimbora: data/playlist\.txt: line 1: the first entry must start at 0.*"
  "a source that is none|0 gen rings=foo:1\n1000 end\n||nimbora: data/playlist\.txt: line 1: input \"rings\": \"foo:1\" is no source .*"
  "an open quote|0 \"gen\n1000 end\n||nimbora: data/playlist\.txt: line 1: a double quote that is not closed"
  "a scene number past the built-in ones|0 5\n1000 end\n||nimbora: data/playlist\.txt: line 1: scene 5: .*"
  "an entry after the end|0 gen\n1000 end\n2000 end\n||nimbora: data/playlist\.txt: line 3: an entry after the end .*"
  "an input the file lacks|0 gen nosuch=1\n1000 end\n||nimbora: data/playlist\.txt: line 1: input \"nosuch\": the scene file has no such input"
  "a binding that does not fit|0 0\n1000 gen tint=slot:3\n2000 end\n||nimbora: data/playlist\.txt: line 2: input \"tint\" is a color: slot: does not drive it"
  "a scene file that is not there|0 missing\n1000 end\n||nimbora: data/scenes/missing\.fs: .*No such file or directory"
  "a header that is not JSON|0 bad\n1000 end\n|/*{\n  \"ISFVSN\": \"2\",\n  \"INPUTS\": [{\"NAME\": \"a\" \"TYPE\": \"float\"}]\n}*/\n$plain|nimbora: data/scenes/bad\.fs: the header is not JSON: line 3, column 32: .*"
  "an unknown input type|0 bad\n1000 end\n|/*{\"INPUTS\": [{\"NAME\": \"a\", \"TYPE\": \"vec5\"}]}*/\n$plain|nimbora: data/scenes/bad\.fs: input \"a\": unknown type \"vec5\""
  "a missing imported image|0 bad\n1000 end\n|/*{\"IMPORTED\": {\"pic\": {\"PATH\": \"nothere.png\"}}}*/\nvoid main() { gl_FragColor = IMG_THIS_PIXEL(pic); }|nimbora: data/scenes/bad\.fs: imported image \"pic\": .*nothere\.png: No such file or directory"
  "a target read before it is drawn|0 bad\n1000 end\n|/*{\"PASSES\": [{\"TARGET\": \"a\"}, {\"TARGET\": \"b\"}, {}]}*/\nvoid main() { gl_FragColor = PASSINDEX == 0 ? IMG_THIS_PIXEL(b) : IMG_THIS_PIXEL(a); }|nimbora: data/scenes/bad\.fs: pass 1 reads \"b\" before any pass draws it"
  "a size that does not evaluate|0 bad\n1000 end\n|/*{\"PASSES\": [{\"TARGET\": \"a\", \"WIDTH\": \"\$WIDTH/\"}, {}]}*/\nvoid main() { gl_FragColor = IMG_THIS_PIXEL(a); }|nimbora: data/scenes/bad\.fs: pass 1: WIDTH \"\\\$WIDTH/\" does not evaluate: .*"
  "a 100,000 x 100,000 pass|0 bad\n1000 end\n|/*{\"PASSES\": [{\"TARGET\": \"a\", \"WIDTH\": \"100000\", \"HEIGHT\": \"100000\", \"FLOAT\": true}, {}]}*/\nvoid main() { gl_FragColor = IMG_THIS_PIXEL(a); }|nimbora: data/scenes/bad\.fs: pass 1: WIDTH \"100000\" is 100000, more than the largest texture .*"
  "deep nesting|0 bad\n1000 end\n|/*{\"X\": $nested}*/\n$plain|nimbora: data/scenes/bad\.fs: the header nests deeper than [0-9]+ levels"
  "10,000 inputs|0 bad\n1000 end\n|/*{\"INPUTS\": [$many]}*/\n$plain|nimbora: data/scenes/bad\.fs: INPUTS: more than [0-9]+ inputs"
  "GLSL that does not compile|0 bad\n1000 end\n|/*{\"ISFVSN\": \"2\"}*/\n\nvoid main() { gl_FragColor = vec4(1.0) }|nimbora: data/scenes/bad\.fs: bad\.fs does not compile: bad\.fs:3\([0-9]+\): error: .*"
)
for row in "${cases[@]}"; do
  IFS='|' read -r what playlist bad expected <<< "$row"
  printf '%b' "$playlist" > data/playlist.txt
  rm -f data/scenes/bad.fs
  [ -n "$bad" ] && printf '%s' "$bad" | python3 -c 'import sys; sys.stdout.write(sys.stdin.read().replace("\\n", "\n"))' > data/scenes/bad.fs
  timeout 60 "$NIMBORA" > log 2> err; status=$?
  [ $status -ne 124 ] || fail "$what: still running after 60 s"
  [ $status -eq 1 ] || fail "$what: exit status $status, standard error: $(cat err)"
  [ "$(wc -l < err)" -eq 1 ] || fail "$what: not one line on standard error: $(cat err)"
  grep -qxE -- "$expected" err || fail "$what: standard error [$(cat err)], expected [$expected]"
done
echo "scene_files_refused: ${#cases[@]} broken inputs refused"

# --scene NAME shows the scene file data/scenes/NAME.fs, also when a built-in scene
# has that name; the playlist file is gone, so nothing else is read.
rm -f data/playlist.txt data/scenes/bad.fs
cat > data/scenes/eye.fs <<'EOF'
/*{"ISFVSN": "2", "DESCRIPTION": "green"}*/
void main() { gl_FragColor = vec4(0.0, 1.0, 0.0, 1.0); }
EOF
start_engine --scene eye
wait_for_line '^--- NIMBORA ENGINE: showing scene 5 \(eye\) at 0 ms$' 60
for _ in $(seq 50); do [ "$(corner)" = "0 255 0" ] && break; sleep 0.1; done
[ "$(corner)" = "0 255 0" ] || fail "--scene eye: the window shows $(corner), not the scene file's green"
quit_with_key q
[ $status -eq 0 ] || fail "--scene eye: exit status $status"
grep -q "LoadSceneFile(\"data/scenes/gen.fs\")" log && fail "--scene eye: a file nobody named was read"
echo "ok"
