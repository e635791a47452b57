# Shared by the end-to-end scripts that need a Slurm cluster: a one-node cluster of the
# test's own (munged, slurmctld, slurmd), run as root without systemd, everything in one
# temporary folder (munge key and socket, generated slurm.conf, state, spool, pid and
# log files), on ports of its own so two test runs on one machine do not meet. The
# EXIT trap stops it, jobs included, and leaves no daemon behind.
#
#   slurm_need_root              exits 77 (ctest's skip) with a message when not root
#   slurm_start_cluster [-N NODE]  starts the cluster and waits until its node is idle;
#                                exports SLURM_CONF, so sbatch, squeue, sinfo, scontrol
#                                and scancel talk to it; sets SLURM_NODE, SLURM_DIR,
#                                SLURM_PORTS
#   slurm_stop_cluster           cancels every job, stops the daemons (what the trap runs);
#                                status 1, saying which, when it had to kill what was still
#                                alive after SLURM_STOP_SECONDS
#   slurm_leftovers              prints the processes of the last cluster still alive
#   slurm_port_free PORT         status 0 when nothing listens on PORT
#   slurm_wait_jobs SECONDS JOBID...  waits until none of the jobs is pending or running
#   slurm_job_state JOBID        the job's state (COMPLETED, FAILED, CANCELLED, ...)
#
# Every process of the cluster (the daemons, slurmstepd, the jobs' tasks) carries
# SLURM_CONF=<our slurm.conf> in its environment: that is how the stop finds them, by
# process id, and how a test checks that they are gone.
set -u

SLURM_START_SECONDS=${SLURM_START_SECONDS:-60}   # from launch to an idle node
SLURM_STOP_SECONDS=${SLURM_STOP_SECONDS:-30}     # from scancel to no process left
SLURM_DIR=""
SLURM_NODE=""
SLURM_PORTS=""   # the controller's and the node daemon's TCP ports

slurm_need_root() {
  if [ "$(id -u)" -ne 0 ]; then
    echo "SKIP: a Slurm cluster of the test's own runs its daemons as root (this is uid $(id -u))"
    exit 77
  fi
}

# slurm_free_port: prints a TCP port that nothing listens on, outside Linux's ephemeral
# range (so no outgoing connection takes it before the daemon binds it).
slurm_free_port() {
  local port
  for _ in $(seq 200); do
    port=$((20000 + RANDOM % 12000))
    slurm_port_free "$port" && { echo "$port"; return 0; }
  done
  echo "slurm_free_port: no free port in 20000-32000" >&2
  return 1
}

slurm_port_free() {
  # SO_REUSEADDR: a connection of a stopped daemon in TIME_WAIT does not count.
  python3 -c '
import socket, sys
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", int(sys.argv[1])))' "$1" 2>/dev/null
}

# slurm_pids: the processes of this cluster: those whose environment holds our SLURM_CONF,
# but for the test script and what it runs (they hold it too, to talk to the cluster).
# The daemons leave the script's process tree when they detach; slurmstepd and the jobs'
# tasks were never in it.
slurm_pids() {
  [ -n "$SLURM_DIR" ] || return 0
  python3 - "SLURM_CONF=$SLURM_DIR/slurm.conf" "$$" <<'PY'
import os, sys
marker, script = sys.argv[1].encode(), int(sys.argv[2])
parent, marked = {}, []
for name in os.listdir("/proc"):
    if not name.isdigit():
        continue
    try:
        stat = open(f"/proc/{name}/stat", "rb").read()
        parent[int(name)] = int(stat[stat.rindex(b")") + 2:].split()[1])
        if marker in open(f"/proc/{name}/environ", "rb").read().split(b"\0"):
            marked.append(int(name))
    except (OSError, ValueError):
        pass
def in_script_tree(pid):
    while pid > 1:
        if pid == script:
            return True
        pid = parent.get(pid, 0)
    return False
print(" ".join(str(p) for p in marked if not in_script_tree(p)))
PY
}

slurm_leftovers() {
  local p
  for p in $(slurm_pids); do
    echo "$p $(tr '\0' ' ' < "/proc/$p/cmdline" 2>/dev/null)"
  done
}

_slurm_fail() {
  echo "FAIL: $*"
  local f
  for f in "$SLURM_DIR"/*.log; do
    [ -s "$f" ] && { echo "--- $f:"; tail -n 20 "$f"; }
  done
  exit 1
}

slurm_start_cluster() {
  SLURM_NODE=$(hostname -s)
  if [ "${1:-}" = -N ]; then SLURM_NODE=$2; fi
  command -v slurmctld >/dev/null && command -v slurmd >/dev/null && command -v munged >/dev/null \
    || { echo "FAIL: slurmctld, slurmd or munged not installed (bash tools/deps.sh test)"; exit 1; }
  SLURM_DIR=$(mktemp -d "${TMPDIR:-/tmp}/nimbora-slurm.XXXXXX")
  local d=$SLURM_DIR host ctld_port slurmd_port
  host=$(hostname -s)
  ctld_port=$(slurm_free_port) && slurmd_port=$(slurm_free_port) || _slurm_fail "no free port"
  [ "$ctld_port" != "$slurmd_port" ] || slurmd_port=$((ctld_port + 1))
  SLURM_PORTS="$ctld_port $slurmd_port"
  mkdir -p "$d/state" "$d/spool"
  chmod 755 "$d"   # munged wants its socket reachable by every user
  # The stop runs before whatever the script's EXIT trap did already (its scratch folder).
  local before
  eval "set -- $(trap -p EXIT)"
  before=${3:-}
  trap "slurm_stop_cluster; $before" EXIT

  cat > "$d/slurm.conf" <<EOF
ClusterName=nimbora$$
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$d/munge.socket
StateSaveLocation=$d/state
SlurmdSpoolDir=$d/spool
SlurmctldPidFile=$d/slurmctld.pid
SlurmdPidFile=$d/slurmd.pid
SlurmctldLogFile=$d/slurmctld.log
SlurmdLogFile=$d/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
AccountingStorageType=accounting_storage/none
JobAcctGatherType=jobacct_gather/none
JobCompType=jobcomp/none
MpiDefault=none
SwitchType=switch/none
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
ReturnToService=2
SlurmctldTimeout=30
SlurmdTimeout=30
KillWait=2
MinJobAge=300
SchedulerParameters=batch_sched_delay=0,sched_min_interval=0
NodeName=$SLURM_NODE NodeHostname=$host NodeAddr=127.0.0.1 CPUs=$(nproc) State=UNKNOWN
PartitionName=test Nodes=$SLURM_NODE Default=YES MaxTime=INFINITE State=UP
EOF
  export SLURM_CONF=$d/slurm.conf

  mungekey --create --keyfile="$d/munge.key" 2>"$d/mungekey.log" || _slurm_fail "mungekey"
  munged --key-file="$d/munge.key" --socket="$d/munge.socket" --pid-file="$d/munged.pid" \
    --log-file="$d/munged.log" --seed-file="$d/munged.seed" 2>>"$d/munged.log" \
    || _slurm_fail "munged does not start"
  slurmctld -f "$SLURM_CONF" 2>>"$d/slurmctld.log" || _slurm_fail "slurmctld does not start"
  slurmd -f "$SLURM_CONF" -N "$SLURM_NODE" 2>>"$d/slurmd.log" || _slurm_fail "slurmd does not start"

  local deadline=$((SECONDS + SLURM_START_SECONDS)) state=""
  while [ $SECONDS -lt $deadline ]; do
    state=$(sinfo -h -n "$SLURM_NODE" -o %T 2>/dev/null) || state=""
    [ "$state" = idle ] && return 0
    sleep 0.2
  done
  _slurm_fail "node $SLURM_NODE not idle within ${SLURM_START_SECONDS} s (state: ${state:-no answer})"
}

slurm_stop_cluster() {
  [ -n "$SLURM_DIR" ] && [ -d "$SLURM_DIR" ] || return 0
  local d=$SLURM_DIR p deadline pids
  # The jobs first, while the daemons can still end them; then the daemons.
  local jobs
  jobs=$(squeue -h -o %A 2>/dev/null)
  [ -n "$jobs" ] && scancel --full --quiet $jobs 2>/dev/null
  deadline=$((SECONDS + SLURM_STOP_SECONDS))
  while [ -n "$(squeue -h -o %A 2>/dev/null)" ] && [ $SECONDS -lt $deadline ]; do sleep 0.2; done
  for p in slurmd slurmctld munged; do
    [ -s "$d/$p.pid" ] && kill "$(cat "$d/$p.pid")" 2>/dev/null
  done
  # Whatever is left (a daemon slow to go, a task that ignored the cancel) by its id.
  while pids=$(slurm_pids) && [ -n "$pids" ] && [ $SECONDS -lt $deadline ]; do sleep 0.2; done
  pids=$(slurm_pids)
  local killed=""
  if [ -n "$pids" ]; then
    killed=$(for p in $pids; do echo -n "$p $(tr '\0' ' ' < "/proc/$p/cmdline" 2>/dev/null| head -c 80); "; done)
    echo "slurm_stop_cluster: still alive after ${SLURM_STOP_SECONDS} s, killed: $killed" >&2
    kill -9 $pids 2>/dev/null
  fi
  rm -rf "$d"
  [ -z "$killed" ]   # a clean stop ends everything itself
}

slurm_job_state() {
  scontrol show job "$1" 2>/dev/null | grep -o 'JobState=[A-Z_]*' | head -1 | cut -d= -f2
}

slurm_wait_jobs() {
  local deadline=$((SECONDS + $1)) busy
  shift
  while [ $SECONDS -lt $deadline ]; do
    busy=$(squeue -h -j "$(IFS=,; echo "$*")" -t PENDING,RUNNING,CONFIGURING,COMPLETING -o %A 2>/dev/null)
    [ -z "$busy" ] && return 0
    sleep 0.2
  done
  echo "slurm_wait_jobs: jobs $* still pending or running after the deadline"
  squeue
  return 1
}
