#!/usr/bin/env bash
# tools/dev/scene_sweep.sh over the varied files of tests/fixtures/isf_sweep, written
# the way public ISF files are: every file draws (those not named refuse_*, with the
# GLSL version it was built with) or is refused with the engine's line naming it (those
# named refuse_*), and the sweep says all is well. Then the sweep itself, on a stand-in
# capture that crashes, hangs, fails without a word, draws, refuses at start-up or at a
# frame, and ends well without a picture: each named for what it is, and the sweep fails.
. "$(dirname "$0")/lib.bash"
sweep=$NIMBORA_SOURCE_DIR/tools/dev/scene_sweep.sh
fixtures=$NIMBORA_SOURCE_DIR/tests/fixtures/isf_sweep

NIMBORA_CAPTURE=$NIMBORA_BUILD_DIR/tools/nimbora-capture bash "$sweep" -j 2 -s 48x28 "$fixtures" \
  > sweep.out 2> sweep.err || fail "the sweep: status $? ($(cat sweep.out sweep.err))"
count=0
while IFS= read -r -d '' path; do
  file=$(basename "$path")
  count=$((count + 1))
  line=$(grep -F -- " $file   " sweep.out) || fail "no line for $file in: $(cat sweep.out)"
  case $file in
    refuse_*) [[ $line == "refused  $file   nimbora: data/scenes/$file: "?* ]] ;;
    *)        [[ $line =~ ^drawn\ +.+\ \ \ GLSL\ [0-9]+$ ]] ;;
  esac || fail "$file: [$line]"
done < <(find "$fixtures" -maxdepth 1 -name '*.fs' -print0)
grep -qx "scene_sweep.sh: $count files: .*, 0 crashed, 0 hung, 0 failed silently" sweep.out ||
  fail "the summary: $(tail -n 1 sweep.out)"

# The stand-in capture: what it does is the scene's name.
mkdir standin
for name in crash hang quiet drawn refused lying frame; do echo "/*{}*/" > "standin/$name.fs"; done
cat > capture <<'EOF'
#!/usr/bin/env bash
while [ "$1" != --scene ]; do shift; done
case $2 in
  crash)   kill -SEGV $$ ;;
  hang)    exec sleep 60 ;;
  quiet)   exit 1 ;;
  drawn)   echo "--- NIMBORA ENGINE: LoadSceneFile() success: 0 inputs, 1 passes, GLSL 130" > still.log
           echo picture > still.png ;;
  refused) echo "nimbora: data/scenes/refused.fs: the header is not JSON" >&2; exit 1 ;;
  lying)   echo "--- NIMBORA ENGINE: LoadSceneFile() success: 0 inputs, 1 passes, GLSL 120" > still.log ;;
  frame)   printf '%s\n\t%s\n' "--- NIMBORA ENGINE: LoadSceneFile() success: 0 inputs, 2 passes, GLSL 120" \
             "DrawSceneFile() - data/scenes/frame.fs: pass 1: too large: nothing drawn" > still.log
           echo picture > still.png ;;
esac
EOF
chmod +x capture
NIMBORA_CAPTURE=$PWD/capture bash "$sweep" -t 2 standin > standin.out 2>&1 && fail "the sweep passed: $(cat standin.out)"
expected="crashed  crash.fs   status 139 (SIGSEGV)
drawn    drawn.fs   GLSL 130
refused  frame.fs   DrawSceneFile() - data/scenes/frame.fs: pass 1: too large: nothing drawn
hung     hang.fs   no end within 2 s
silent   lying.fs   status 0 but no picture (last line: --- NIMBORA ENGINE: LoadSceneFile() success: 0 inputs, 1 passes, GLSL 120)
silent   quiet.fs   status 1 without a line naming the file
refused  refused.fs   nimbora: data/scenes/refused.fs: the header is not JSON
scene_sweep.sh: 7 files: 1 drawn, 2 refused, 1 crashed, 1 hung, 2 failed silently"
[ "$(cat standin.out)" = "$expected" ] || fail "the stand-in's sweep: $(diff <(echo "$expected") standin.out)"
echo "ok: $count files swept"
