#!/usr/bin/env bash
# tools/farm/render.sh with the real nimbora-capture on a one-node Slurm cluster of the
# test's own: a render of 4 chunks from the lead mask into the cop (the plan wants a
# state pass for three of them: one starts in the lead mask, two in the cop's first 90
# frames; the first chunk starts at the run's start and needs none) runs the state
# pass, then the chunks that load from it, while the first chunk runs without waiting;
# the join after all of them. The joined video holds every frame once and the
# soundtrack as long; the same render as pictures makes exactly the files, byte for
# byte, that one run on this machine makes.
. "$(dirname "$0")/slurm.bash"
. "$(dirname "$0")/capture.bash"
slurm_need_root
RENDER=$NIMBORA_SOURCE_DIR/tools/farm/render.sh
export NIMBORA_CAPTURE=$CAPTURE
# 120 frames: the lead mask to frame 55, the cop from 56. Each capture starts an X
# server of its own: jobs see no display.
options=(-s 160x90 --start 110000 --end 114000 --xvfb)
unset DISPLAY

started=$SECONDS
slurm_start_cluster
mkdir whole
"$CAPTURE" "${options[@]}" -o whole/f.png 2> whole.err &
whole=$!

# job_of WHAT FILE: the job id render.sh printed for WHAT (state pass, chunks, join)
job_of() { sed -n "s/^render.sh: $1[^:]*: job \([0-9]*\).*/\1/p" "$2"; }
# ends JOB: when the job ended, in seconds since 1970
ends() { date -d "$(scontrol show job "$1" | grep -o 'EndTime=[^ ]*' | cut -d= -f2)" +%s; }
starts() { date -d "$(scontrol show job "$1" | grep -o 'StartTime=[^ ]*' | cut -d= -f2)" +%s; }

bash "$RENDER" --chunk 30 --dir mp4 -- "${options[@]}" > mp4.out 2>&1 || fail "mp4: status $?: $(cat mp4.out)"
bash "$RENDER" --chunk 30 --dir png -o f.png -- "${options[@]}" > png.out 2>&1 || fail "png: status $?: $(cat png.out)"
grep -q "120 frames in 4 chunks of 30; missing: 0-3; state pass: needed" mp4.out || fail "mp4: $(cat mp4.out)"
state=$(job_of "state pass" mp4.out) join=$(job_of join mp4.out)
waiting=$(sed -n 's/^render.sh: chunks 1-3: job \([0-9]*\)$/\1/p' mp4.out)
first=$(sed -n 's/^render.sh: chunks 0 (without the state pass): job \([0-9]*\)$/\1/p' mp4.out)
[ -n "$state" ] && [ -n "$waiting" ] && [ -n "$first" ] && [ -n "$join" ] || fail "mp4: $(cat mp4.out)"
[ "$(scontrol show job "${first}_0" | grep -o 'Dependency=[^ ]*')" = "Dependency=(null)" ] \
  || fail "chunk 0 waits: $(scontrol show job "${first}_0" | grep -o 'Dependency=[^ ]*')"
slurm_wait_jobs 600 "$state" "$waiting" "$first" "$join" $(job_of "state pass" png.out) \
  $(sed -n 's/^render.sh: chunks.*: job \([0-9]*\)$/\1/p' png.out) || fail "the renders did not finish"
for job in "$state" "${first}_0" "${waiting}_1" "${waiting}_2" "${waiting}_3" "$join"; do
  [ "$(slurm_job_state "$job")" = COMPLETED ] \
    || fail "job $job: $(slurm_job_state "$job"): $(cat mp4/logs/*.out)"
done
for job in "${first}_0" "${waiting}_1" "${waiting}_2" "${waiting}_3"; do
  [ "$(starts "$join")" -ge "$(ends "$job")" ] || fail "the join started before chunk $job ended"
done
for k in 1 2 3; do
  [ "$(starts "${waiting}_$k")" -ge "$(ends "$state")" ] || fail "chunk $k started before the state pass ended"
done
grep -qx "drawn-from 55 load fb,fb2" mp4/chunk_90_120.manifest \
  || fail "chunk 90:120 did not start from the lead mask's last frame: $(cat mp4/chunk_90_120.manifest)"

# The joined video: 120 frames, 4 s, the sound as long.
frames=$(ffprobe -v error -select_streams v:0 -count_frames -show_entries stream=nb_read_frames -of csv=p=0 mp4/show.mp4)
[ "$frames" = 120 ] || fail "joined: $frames frames"
audio=$(ffprobe -v error -select_streams a:0 -show_entries stream=duration -of csv=p=0 mp4/show.mp4)
awk -v d="$audio" 'BEGIN { exit !(d > 3.97 && d <= 4.03) }' || fail "joined: sound of $audio s"

# The pictures: those of one run here, byte for byte.
wait $whole || fail "the run here: status $? ($(tail -n 1 whole.err))"
for job in $(job_of "state pass" png.out) $(sed -n 's/^render.sh: chunks.*: job \([0-9]*\)$/\1/p' png.out); do
  [ "$(slurm_job_state "$job")" = COMPLETED ] || fail "png job $job: $(slurm_job_state "$job")"
done
(cd whole && ls ./*.png) > whole.list
(cd png && ls ./*.png) > png.list
[ "$(wc -l < whole.list)" -eq 120 ] && [ "$(wc -l < png.list)" -eq 120 ] \
  || fail "$(wc -l < whole.list) pictures from the run here, $(wc -l < png.list) from the cluster, not 120"
cmp -s whole.list png.list || fail "the cluster wrote other pictures: $(diff whole.list png.list | head -5)"
while read -r f; do
  cmp -s "whole/$f" "png/$f" || fail "$f from the cluster differs from the one made here"
done < whole.list
echo "$(wc -l < whole.list) pictures identical; render, join and check in $((SECONDS - started)) s"
echo "ok"
