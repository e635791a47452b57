#!/usr/bin/env bash
# tools/farm/render.sh on a one-node Slurm cluster of the test's own, with the stand-in
# capture: a render of 4 chunks submits a state pass, a job array after it and a join
# after that, each with the sbatch options given, and they run in that order; run again
# it submits nothing, and after a chunk is lost only that chunk and the join; a failing
# chunk cancels the join; a render still queued is not submitted twice; an sbatch
# option the cluster refuses submits nothing and says why.
. "$(dirname "$0")/slurm.bash"
. "$(dirname "$0")/farm.bash"
slurm_need_root
slurm_start_cluster

# job_of WHAT FILE: the job id render.sh printed for WHAT (state pass, chunks, join)
job_of() { sed -n "s/^render.sh: $1[^:]*: job \([0-9]*\).*/\1/p" "$2"; }
# field JOB NAME: the value of NAME in scontrol's view of the job
field() { scontrol show job "$1" | grep -o "\b$2=[^ ]*" | head -1 | cut -d= -f2-; }

# A render of 4 chunks, the last short, with sbatch options that every job must carry.
bash "$RENDER" --chunk 80 --dir render --sbatch --time=7 --sbatch=--comment=farmtest \
  -- --start 0 --end 10000 > submit.out 2>&1 || fail "submit: status $?: $(cat submit.out)"
state=$(job_of "state pass" submit.out) chunks=$(job_of chunks submit.out) join=$(job_of join submit.out)
[ -n "$state" ] && [ -n "$chunks" ] && [ -n "$join" ] || fail "submit: $(cat submit.out)"
for job in "$state" "${chunks}_0" "${chunks}_3" "$join"; do
  [ "$(field "$job" TimeLimit)" = 00:07:00 ] || fail "job $job: TimeLimit=$(field "$job" TimeLimit)"
  [ "$(field "$job" Comment)" = farmtest ] || fail "job $job: Comment=$(field "$job" Comment)"
done
slurm_wait_jobs 120 "$state" "$chunks" "$join" || fail "the render did not finish"
[ "$(slurm_job_state "$join")" = COMPLETED ] || fail "join: $(slurm_job_state "$join"): $(cat render/logs/join_*.out)"
expect_calls frames "0:80 80:160 160:240 240:300"
expect_order
[ "$(calls frames task | sort -n | tr '\n' ' ')" = "0 1 2 3 " ] || fail "chunks ran as tasks $(calls frames task | tr '\n' ' ')"
[ "$(calls frames job | sort -u)" = "$chunks" ] || fail "chunks ran in jobs $(calls frames job | sort -u | tr '\n' ' ')"
[ "$(cat render/show.mp4)" = "$(printf 'frames %s\n' 0..80 80..160 160..240 240..300)" ] \
  || fail "joined: $(cat render/show.mp4)"

# Again: nothing to submit. Then chunk 2 lost: that chunk and the join, no state pass.
bash "$RENDER" --chunk 80 --dir render -- --start 0 --end 10000 > again.out 2>&1 \
  || fail "again: status $?: $(cat again.out)"
grep -q "nothing to do" again.out || fail "again: $(cat again.out)"
rm render/chunk_160_240.mp4
rm -f "$FAKE_CAPTURE_LOG"
bash "$RENDER" --chunk 80 --dir render -- --start 0 --end 10000 > lost.out 2>&1 \
  || fail "lost chunk: status $?: $(cat lost.out)"
[ -z "$(job_of "state pass" lost.out)" ] || fail "lost chunk: a state pass submitted: $(cat lost.out)"
chunks=$(job_of chunks lost.out) join=$(job_of join lost.out)
[ "$(field "${chunks}_2" ArrayTaskId)" = 2 ] || fail "lost chunk: array $(field "${chunks}_2" ArrayTaskId)"
slurm_wait_jobs 120 "$chunks" "$join" || fail "lost chunk: not finished"
expect_calls frames "160:240"
[ "$(count join)" -eq 1 ] && [ "$(calls join status)" = 0 ] || fail "lost chunk: no join"

# A failing chunk: its task fails, the join is cancelled and never runs; run again,
# that chunk and the join alone.
rm -f "$FAKE_CAPTURE_LOG"
FAKE_CAPTURE_FAIL=50 bash "$RENDER" --chunk 50 --dir failing -- --start 0 --end 6000 > failing.out 2>&1 \
  || fail "failing: status $?: $(cat failing.out)"
chunks=$(job_of chunks failing.out) join=$(job_of join failing.out)
slurm_wait_jobs 120 "$(job_of "state pass" failing.out)" "$chunks" "$join" || fail "failing: not finished"
[ "$(slurm_job_state "${chunks}_1")" = FAILED ] || fail "failing: chunk 1 $(slurm_job_state "${chunks}_1")"
[ "$(slurm_job_state "${chunks}_2")" = COMPLETED ] || fail "failing: chunk 2 $(slurm_job_state "${chunks}_2")"
[ "$(slurm_job_state "$join")" = CANCELLED ] || fail "failing: join $(slurm_job_state "$join")"
[ "$(count join)" -eq 0 ] && [ ! -e failing/show.mp4 ] || fail "failing: joined despite a failed chunk"
rm -f "$FAKE_CAPTURE_LOG"
bash "$RENDER" --chunk 50 --dir failing -- --start 0 --end 6000 > failing2.out 2>&1 \
  || fail "failing, again: status $?: $(cat failing2.out)"
slurm_wait_jobs 120 "$(job_of chunks failing2.out)" "$(job_of join failing2.out)" || fail "failing, again: not finished"
expect_calls frames "50:100"
[ "$(calls join status)" = 0 ] || fail "failing, again: no join"

# Still queued (held): a second submission of the same folder is refused.
bash "$RENDER" --chunk 100 --dir held --sbatch --hold -- --start 0 --end 10000 > held.out 2>&1 \
  || fail "held: status $?: $(cat held.out)"
bash "$RENDER" --chunk 100 --dir held -- --start 0 --end 10000 > held2.out 2>&1 \
  && fail "held: submitted twice: $(cat held2.out)"
grep -q "still queued or running" held2.out || fail "held: $(cat held2.out)"
scancel $(job_of "state pass" held.out) $(job_of chunks held.out) $(job_of join held.out)

# An option sbatch refuses: status 1, sbatch's reason, and no job left behind.
before=$(squeue -h -o %A | sort)
bash "$RENDER" --chunk 100 --dir refused --sbatch --partition=nosuch -- --start 0 --end 10000 > refused.out 2>&1 \
  && fail "refused: status 0: $(cat refused.out)"
grep -qi "sbatch refused the state pass: .*invalid partition" refused.out || fail "refused: $(cat refused.out)"
[ "$(squeue -h -o %A | sort)" = "$before" ] || fail "refused: jobs left queued: $(squeue)"
echo "ok"
