#!/usr/bin/env bash
# The soundtrack's analysis in the running show. The fixture data's own programs read no
# audio input: nothing is analysed and nothing about it is logged. With the example
# program of tests/fixtures/audio_inputs as the last pass and a soundtrack cut in half,
# the analysis covers what decodes, one line says where decoding stopped, the ready line
# follows once, and the show runs on until a key. In live mode, saving the whole file
# over the soundtrack analyses it again.
. "$(dirname "$0")/lib.bash"

start_engine
sleep 1
quit_with_key x
[ $status -eq 0 ] || fail "plain: exit status $status"
grep -qE "RegisterAudioInputs|StartAudioAnalysis" log && fail "plain: the show analysed its soundtrack"

cp "$NIMBORA_SOURCE_DIR"/tests/fixtures/audio_inputs/data/shaders/vhs.{vs,fs} data/shaders/
whole="$NIMBORA_SOURCE_DIR/tests/fixtures/audio/sine_1k.mp3"
head -c $(( $(stat -c %s "$whole") / 2 )) "$whole" > data/music/main_theme.mp3
start_engine
for _ in $(seq 100); do
  grep -q '^--- NIMBORA ENGINE: StartAudioAnalysis(.*) ready' log && break
  sleep 0.2
done
sleep 0.5
kill -0 "$pid" 2>/dev/null || fail "cut: the show stopped"
quit_with_key x
[ $status -eq 0 ] || fail "cut: exit status $status"
grep -qE $'^\tRegisterAudioInputs\\(\\): program [0-9]+ reads audio_spectrum \\(unit 4\\), .*, audio_onset$' log ||
  fail "cut: the example's inputs not listed"
n=$(grep -cE $'^\tStartAudioAnalysis\\(\\) - data/music/main_theme.mp3 stops decoding at 1\\.[0-9]+ s of 3\\.00 s \\(.+\\): the analysis covers what decoded$' log)
[ "$n" = 1 ] || fail "cut: the stop told $n times"
n=$(grep -cE '^--- NIMBORA ENGINE: StartAudioAnalysis\("data/music/main_theme.mp3"\) ready: 1\.[0-9]+ s of audio in ' log)
[ "$n" = 1 ] || fail "cut: the ready line $n times"
expect_in_order '--- NIMBORA ENGINE: StartAudioAnalysis("data/music/main_theme.mp3")' \
  "--- NIMBORA ENGINE: StartMainLoop()" \
  "$(grep '^--- NIMBORA ENGINE: StartAudioAnalysis(.*) ready' log)" \
  "--- NIMBORA ENGINE: time to quit()"
# (The audio layer's decoder may warn about the cut file's header on standard error;
# the analysis says nothing there: the show did not stop.)
grep -qE "StartAudioAnalysis|^nimbora:" err && fail "cut: standard error: $(cat err)"

# wait_for_line PATTERN: until a line of the log matches (10 s at most).
wait_for_line() {
  for _ in $(seq 50); do
    grep -qE "$1" log && return
    sleep 0.2
  done
  fail "no line like [$1]"
}
start_engine --live
wait_for_line '^--- NIMBORA ENGINE: StartAudioAnalysis\(.*\) ready: 1\.'
cp "$whole" saved.mp3
mv saved.mp3 data/music/main_theme.mp3
wait_for_line '^--- NIMBORA ENGINE: StartAudioAnalysis\(.*\) ready: 3\.00 s of audio'
quit_with_key Escape
[ $status -eq 0 ] || fail "reload: exit status $status"
expect_in_order '--- NIMBORA ENGINE: ReloadFile("data/music/main_theme.mp3")' \
  '--- NIMBORA ENGINE: StartAudioAnalysis("data/music/main_theme.mp3")' \
  "$(grep '^--- NIMBORA ENGINE: StartAudioAnalysis(.*) ready: 3' log)" \
  "--- NIMBORA ENGINE: time to quit()"
n=$(grep -c '^--- NIMBORA ENGINE: StartAudioAnalysis("data/music/main_theme.mp3")$' log)
[ "$n" = 2 ] || fail "reload: $n analyses started, not 2"
echo "ok"
