#!/usr/bin/env bash
# The one-node Slurm cluster that farm tests start themselves (slurm.bash): a job array
# writes into a shared folder and a job that waits for it (afterok) joins the parts; a
# failed task holds its afterok dependent back for good; a second cluster, started
# beside the first under another node name, runs its own jobs and, when its script
# exits without a word, is gone with its running job while the first one works on;
# the first one's stop leaves nothing behind either, and ends every process itself (a
# stop that has to kill what is left fails the test). Prints how long start and stop took.
. "$(dirname "$0")/slurm.bash"
. "$(dirname "$0")/lib.bash"
slurm_need_root

started=$SECONDS
slurm_start_cluster
echo "cluster up in $((SECONDS - started)) s"
mkdir shared

# A job array of four tasks, each writing its part; the join runs after all of them.
array=$(sbatch --parsable --chdir="$scratch" --array=0-3 -o shared/array_%a.out \
  --wrap 'echo "part $SLURM_ARRAY_TASK_ID of $SLURM_ARRAY_JOB_ID" > shared/part_$SLURM_ARRAY_TASK_ID') \
  || fail "sbatch of the array refused"
join=$(sbatch --parsable --chdir="$scratch" --dependency=afterok:"$array" -o shared/join.out \
  --wrap 'cat shared/part_0 shared/part_1 shared/part_2 shared/part_3 > shared/joined') \
  || fail "sbatch of the join refused"
# A two-task array whose task 1 fails, and a job that may run only when both succeeded.
bad=$(sbatch --parsable --chdir="$scratch" --array=0-1 -o shared/bad_%a.out \
  --wrap '[ "$SLURM_ARRAY_TASK_ID" -ne 1 ] && touch shared/bad_$SLURM_ARRAY_TASK_ID') \
  || fail "sbatch of the failing array refused"
never=$(sbatch --parsable --chdir="$scratch" --dependency=afterok:"$bad" -o shared/never.out \
  --wrap 'touch shared/never_ran') || fail "sbatch of the dependent refused"

slurm_wait_jobs 120 "$array" "$join" "$bad" || fail "jobs did not finish"
for t in 0 1 2 3; do
  [ "$(slurm_job_state "${array}_$t")" = COMPLETED ] \
    || fail "array task $t: $(slurm_job_state "${array}_$t") ($(cat shared/array_$t.out 2>/dev/null))"
done
[ "$(slurm_job_state "$join")" = COMPLETED ] || fail "join: $(slurm_job_state "$join")"
printf 'part %s of %s\n' 0 "$array" 1 "$array" 2 "$array" 3 "$array" > expected
cmp -s expected shared/joined || fail "joined parts: $(cat shared/joined 2>/dev/null)"

[ "$(slurm_job_state "${bad}_0")" = COMPLETED ] || fail "task 0 of the failing array: $(slurm_job_state "${bad}_0")"
[ "$(slurm_job_state "${bad}_1")" = FAILED ] || fail "task 1 of the failing array: $(slurm_job_state "${bad}_1")"
sleep 2   # a dependent that was wrongly released would be started within this
[ "$(slurm_job_state "$never")" = PENDING ] || fail "dependent of a failed task: $(slurm_job_state "$never")"
scontrol show job "$never" | grep -q 'Reason=DependencyNeverSatisfied' \
  || fail "dependent of a failed task: $(scontrol show job "$never" | grep -o 'Reason=[^ ]*')"
[ ! -e shared/never_ran ] || fail "the dependent of a failed task ran"

# A job still running when the cluster stops: the stop must end it too.
long=$(sbatch --parsable --chdir="$scratch" -o shared/long.out --wrap 'sleep 600') \
  || fail "sbatch of the long job refused"
for _ in $(seq 150); do [ "$(slurm_job_state "$long")" = RUNNING ] && break; sleep 0.2; done
[ "$(slurm_job_state "$long")" = RUNNING ] || fail "long job: $(slurm_job_state "$long")"
slurm_leftovers | grep -q ' sleep 600' || fail "the running job's task is not among the cluster's processes"

# A second cluster beside this one, as a second test run would start: its own ports,
# its own node name, its own jobs; its script ends without stopping it (as a failing
# test does), with a job still running. The EXIT trap must take it all down.
cat > second.sh <<EOF
. "$NIMBORA_SOURCE_DIR/tests/e2e/slurm.bash"
slurm_start_cluster -N farmnode
echo "\$SLURM_DIR" > second_dir
[ "\$(sinfo -h -o %N)" = farmnode ] || { echo "second cluster shows nodes: \$(sinfo -h -o %N)"; exit 1; }
[ -z "\$(squeue -h -o %A)" ] || { echo "second cluster sees jobs of the first"; exit 1; }
id=\$(sbatch --parsable --chdir="$scratch" -o shared/second.out --wrap 'echo second > shared/second; sleep 600')
for _ in \$(seq 150); do [ -e shared/second ] && break; sleep 0.2; done
[ -e shared/second ] || { echo "second cluster: its job never ran"; exit 1; }
exit 3
EOF
bash second.sh > second.log 2>&1
status=$?
[ $status -eq 3 ] || fail "second cluster: status $status: $(cat second.log)"
grep -q "slurm_stop_cluster: still alive" second.log && fail "second cluster: its stop had to kill: $(cat second.log)"
second_dir=$(cat second_dir)
[ ! -e "$second_dir" ] || fail "second cluster: its folder $second_dir is still there"
left=$(SLURM_DIR=$second_dir slurm_leftovers)
[ -z "$left" ] || fail "second cluster: left behind: $left"
[ "$(slurm_job_state "$long")" = RUNNING ] || fail "first cluster after the second's exit: long job $(slurm_job_state "$long")"

stopping=$SECONDS
slurm_stop_cluster 2> stop.err || fail "the stop had to kill what was left: $(cat stop.err)"
echo "cluster down in $((SECONDS - stopping)) s"
left=$(slurm_leftovers)
[ -z "$left" ] || fail "left behind: $left"
[ ! -e "$SLURM_DIR" ] || fail "the cluster's folder $SLURM_DIR is still there"
for port in $SLURM_PORTS; do
  slurm_port_free "$port" || fail "port $port still taken after the stop"
done
echo "ok"
