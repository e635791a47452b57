#!/usr/bin/env bash
# render.sh: renders the show in chunks of frames, as a Slurm job array or here with N
# chunks at a time, into one shared folder, and joins the chunks into one video.
# Run again with the same options, it renders only the chunks that are not there.
# See tools/farm/README.md and --help.
set -euo pipefail
me=render.sh

usage() {
  cat <<'EOF'
Usage: render.sh --chunk N --dir DIR [OPTION]... [-- CAPTURE OPTION...]
Renders the frames that nimbora-capture with the CAPTURE OPTIONs renders, in chunks
of N frames, into the shared folder DIR: as jobs on the Slurm cluster this machine
submits to (a state pass where the range needs one, job arrays of chunks: those that
load what the state pass stores after it, the others at once; a join after them), or
here with --local. Run it where data/ is. Run again with the
same options, it submits only the chunks that are missing (a chunk is there when its
final file and its manifest are).

  --chunk N        frames per chunk (the last one may be shorter)
  --dir DIR        the shared folder: chunks, manifests, state snapshots, logs
  -o, --output P   P.mp4: the joined video (default DIR/show.mp4), chunks in DIR;
                   P.png: one picture per frame, DIR/P_000000.png on, named by the
                   frame's index on the whole range; no join
  --sbatch OPT     give OPT to every sbatch call (repeat it for more: --sbatch
                   --partition=render --sbatch --time=30 --sbatch --account=demo)
  --max-running N  at most N chunk tasks at once (the job array's throttle)
  --local N        run the chunks on this machine, N at a time, instead of Slurm
  --capture PATH   the capture program (default: $NIMBORA_CAPTURE, else
                   build/tools/nimbora-capture of this tree, else from PATH)
  --any-renderer   join chunks that nodes of different kinds drew (their GL
                   renderers differ, and so may their pixels)
  --dry-run        say what would be submitted or run, and do nothing
  -h, --help       show this help

Logs go to DIR/logs. Exit status: 0 when everything was submitted (or, with --local,
rendered and joined), 1 when something was refused or failed (said why), 2 for bad
usage.
EOF
}

die() { echo "$me: $*" >&2; exit 1; }
usage_error() { echo "$me: $*" >&2; echo "Try 'render.sh --help'." >&2; exit 2; }

# --- options -------------------------------------------------------------------------
chunk="" dir="" output="" max_running="" local_jobs="" dry_run=0 join_opts=()
capture=${NIMBORA_CAPTURE:-}
sbatch_opts=() capture_opts=()
while [ $# -gt 0 ]; do
  case $1 in
    --chunk|--dir|-o|--output|--sbatch|--max-running|--local|--capture)
      [ $# -ge 2 ] || usage_error "$1 needs a value"
      case $1 in
        --chunk) chunk=$2 ;;
        --dir) dir=$2 ;;
        -o|--output) output=$2 ;;
        --sbatch) sbatch_opts+=("$2") ;;
        --max-running) max_running=$2 ;;
        --local) local_jobs=$2 ;;
        --capture) capture=$2 ;;
      esac
      shift 2 ;;
    --sbatch=*) sbatch_opts+=("${1#--sbatch=}"); shift ;;
    --dry-run) dry_run=1; shift ;;
    --any-renderer) join_opts=(--any-renderer); shift ;;
    -h|--help) usage; exit 0 ;;
    --) shift; capture_opts=("$@"); break ;;
    *) usage_error "unknown option '$1' (capture options go after --)" ;;
  esac
done
is_count() { [[ $1 =~ ^[1-9][0-9]*$ ]]; }
is_count "$chunk" || usage_error "--chunk needs a frame count above 0"
[ -n "$dir" ] || usage_error "--dir is needed"
[ -z "$max_running" ] || is_count "$max_running" || usage_error "--max-running needs a count above 0"
[ -z "$local_jobs" ] || is_count "$local_jobs" || usage_error "--local needs a count above 0"
for o in "${capture_opts[@]}"; do
  case $o in
    -o|--output|--output=*|--still|--still=*|--frames|--frames=*|--state|--state=*|\
    --state-pass|--state-pass=*|--chunk-frames|--chunk-frames=*|--join|--join=*|--plan|\
    --any-renderer)
      usage_error "the capture option $o is the farm's to give (see --help)" ;;
  esac
done

# Everything the jobs name is absolute: they run elsewhere, from the submit folder.
mkdir -p "$dir/logs" || die "$dir: cannot make the folder"
dir=$(cd "$dir" && pwd)
workdir=$(pwd)
: "${output:=$dir/show.mp4}"
case $output in
  *.mp4) kind=mp4; [[ $output = /* ]] || output=$workdir/$output ;;
  *.png) kind=png; output=$(basename "$output" .png) ;;
  *) usage_error "--output: $output is neither NAME.mp4 nor NAME.png" ;;
esac
if [ -z "$capture" ]; then
  here=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
  if [ -x "$here/build/tools/nimbora-capture" ]; then capture=$here/build/tools/nimbora-capture
  else capture=$(command -v nimbora-capture) || die "no nimbora-capture: give --capture PATH"
  fi
fi
[ -x "$capture" ] || die "$capture: not an executable program"
capture=$(cd "$(dirname "$capture")" && pwd)/$(basename "$capture")

# --- the plan: how many frames, and whether chunk starts need the state pass ------------
# The capture answers from the same options it renders with, so the grid is its own.
plan=$("$capture" "${capture_opts[@]}" --chunk-frames "$chunk" --plan 2> "$dir/logs/plan.err") \
  || die "the capture refuses these options: $(head -n 1 "$dir/logs/plan.err")"
frames=$(awk '$1 == "frames" {print $2}' <<< "$plan")
state_pass=$(awk '$1 == "state-pass" {print $2}' <<< "$plan")
is_count "$frames" && [[ $state_pass =~ ^(yes|no)$ ]] \
  || die "the capture's plan is not understood: $(tr '\n' ' ' <<< "$plan")"
chunks=$(( (frames + chunk - 1) / chunk ))

# The folder keeps what identifies its render: the options, the data tree and the
# capture program, by their SHA-256 sums (as the chunks' manifests name them), not where
# the folder or the output lie, so a render folder moved or copied goes on. Chunks of
# another render never mix in it.
q() { printf '%q ' "$@"; }
data_sum=$(find -L data -type f -print0 | LC_ALL=C sort -z | xargs -0 -r sha256sum | sha256sum | cut -d' ' -f1) \
  || die "data: cannot read the data tree"
capture_sum=$(sha256sum < "$capture" | cut -d' ' -f1) || die "$capture: cannot read it"
record="chunk $chunk
output $kind$([ $kind = png ] && echo " $output")
capture options $(q "${capture_opts[@]}")
data $data_sum
capture $capture_sum"
if [ -e "$dir/render.options" ]; then
  [ "$(cat "$dir/render.options")" = "$record" ] \
    || die "$dir holds a render of other options, data or capture program (see $dir/render.options): use another folder"
elif [ $dry_run -eq 0 ]; then
  printf '%s\n' "$record" > "$dir/.render.options.tmp" && mv "$dir/.render.options.tmp" "$dir/render.options" \
    || die "$dir/render.options: cannot write it"
fi

# --- which chunks are there -------------------------------------------------------------
chunk_range() { local a=$(($1 * chunk)); echo "$a $(( a + chunk < frames ? a + chunk : frames ))"; }
chunk_there() {
  local a b i
  read -r a b <<< "$(chunk_range "$1")"
  [ -e "$dir/chunk_${a}_${b}.manifest" ] || return 1
  if [ $kind = mp4 ]; then
    [ -e "$dir/chunk_${a}_${b}.mp4" ]
  else
    for ((i = a; i < b; i++)); do [ -e "$(printf '%s/%s_%06d.png' "$dir" "$output" "$i")" ] || return 1; done
  fi
}
missing=()
for ((k = 0; k < chunks; k++)); do chunk_there "$k" || missing+=("$k"); done
# Which chunks start from what the state pass stores: the plan's lines "chunk A B
# draw-from W load L" (L "-": nothing); all of them if the plan has no such lines.
declare -A chunk_loads=()
while read -r _ a _ _ _ _ l; do chunk_loads[$a]=$l; done < <(awk '$1 == "chunk" && NF == 7' <<< "$plan")
loads_state() { [ "$state_pass" = yes ] && [ "${chunk_loads[$(($1 * chunk))]:-?}" != "-" ]; }
# The state pass is done when the capture finds it whole: every snapshot the chunks
# load, of these options, data and build, with the sums its manifest records.
state_done=0
if [ "$state_pass" = yes ]; then
  if "$capture" "${capture_opts[@]}" --chunk-frames "$chunk" --check-state "$dir/state" \
       > /dev/null 2> "$dir/logs/state_check.err"; then
    state_done=1
  elif [ -e "$dir/state" ]; then
    echo "$me: the state pass in $dir/state is not whole: $(tail -n 1 "$dir/logs/state_check.err" | sed 's/^nimbora-capture: //')"
  fi
fi
need_state=0
if [ "$state_pass" = yes ] && [ $state_done -eq 0 ]; then
  for k in "${missing[@]}"; do loads_state "$k" && need_state=1; done
fi
need_join=0
if [ $kind = mp4 ]; then
  if [ ${#missing[@]} -gt 0 ] || [ ! -e "$output" ] \
     || [ -n "$(find "$dir" -maxdepth 1 -name 'chunk_*.manifest' -newer "$output")" ]; then
    need_join=1
  fi
fi

# ranges 0 1 2 5 7 8: "0-2,5,7-8"
ranges() {
  local out="" first=$1 last=$1 k
  shift
  for k in "$@" ""; do
    if [ -n "$k" ] && [ "$k" -eq $((last + 1)) ]; then last=$k; continue; fi
    out+="${out:+,}$first"; [ "$last" -ne "$first" ] && out+="-$last"
    first=$k last=$k
  done
  echo "$out"
}
missing_list=$([ ${#missing[@]} -gt 0 ] && ranges "${missing[@]}" || echo none)
echo "$me: $frames frames in $chunks chunks of $chunk; missing: $missing_list;" \
     "state pass: $([ "$state_pass" = no ] && echo "not needed" || { [ $state_done -eq 1 ] && echo done || echo needed; })"
if [ ${#missing[@]} -eq 0 ] && [ $need_join -eq 0 ]; then
  echo "$me: nothing to do: every chunk is there$([ $kind = mp4 ] && echo ", joined in $output")"
  exit 0
fi

# --- the job scripts: the same text runs under Slurm and with --local ---------------------
state_opts=()
[ "$state_pass" = yes ] && state_opts=(--state "$dir/state")
state_script() {
  cat <<EOF
#!/usr/bin/env bash
# nimbora farm: the state pass, snapshots at every chunk start
cd $(q "$workdir")
exec $(q "$capture" "${capture_opts[@]}") --state-pass $(q "$dir/state") --chunk-frames $chunk
EOF
}
chunk_script() {
  local out
  if [ $kind = mp4 ]; then out="$(printf %q "$dir")/chunk_\${a}_\${b}.mp4"; else out=$(printf %q "$dir/$output.png"); fi
  cat <<EOF
#!/usr/bin/env bash
# nimbora farm: chunk number SLURM_ARRAY_TASK_ID, frames a..b (b excluded) of $frames
a=\$((SLURM_ARRAY_TASK_ID * $chunk))
b=\$((a + $chunk < $frames ? a + $chunk : $frames))
cd $(q "$workdir")
exec $(q "$capture" "${capture_opts[@]}" "${state_opts[@]}") --frames "\$a:\$b" -o $out
EOF
}
join_script() {
  cat <<EOF
#!/usr/bin/env bash
# nimbora farm: the join of the chunks into one video
cd $(q "$workdir")
exec $(q "$capture") --join $(q "$dir") -o $(q "$output") ${join_opts[*]}
EOF
}

# --- with --local: the same scripts here, N chunks at a time -----------------------------
if [ -n "$local_jobs" ]; then
  if [ $dry_run -eq 1 ]; then
    [ $need_state -eq 1 ] && echo "$me: would run the state pass"
    [ ${#missing[@]} -gt 0 ] && echo "$me: would run chunks $missing_list, $local_jobs at a time"
    [ $need_join -eq 1 ] && echo "$me: would join into $output"
    exit 0
  fi
  exec 9> "$dir/.render.lock"
  flock -n 9 || die "$dir: another render.sh --local works in this folder"
  # A stop by signal stops what runs here (each capture removes what it had not
  # finished), says so, and exits with 128 + the signal.
  stopped() {
    local pids
    pids=$(jobs -rp)
    [ -z "$pids" ] || { kill -TERM $pids 2>/dev/null; wait $pids 2>/dev/null || true; }
    echo "$me: stopped by signal $1 (SIG$2)$([ -n "$pids" ] && echo ": stopped what was running; run again to render what is missing")" >&2
    exit $((128 + $1))
  }
  trap 'stopped 1 HUP' HUP
  trap 'stopped 2 INT' INT
  trap 'stopped 15 TERM' TERM
  # run_here WHAT LOG SCRIPT: the script in the background (a signal then reaches us at
  # once), waited for; dies with its status and its last line when it fails.
  run_here() {
    local status=0
    bash -c "$3" > "$2" 2>&1 &
    wait $! || status=$?
    [ $status -eq 0 ] || die "$1 failed with status $status (see $2): $(tail -n 1 "$2")"
  }
  if [ $need_state -eq 1 ]; then
    echo "$me: state pass"
    run_here "the state pass" "$dir/logs/state_local.out" "$(state_script)"
  fi
  declare -A chunk_of=()
  failed=()
  declare -A status_of=()
  reap() {
    local pid status=0
    wait -n -p pid || status=$?
    [ $status -eq 0 ] || { failed+=("${chunk_of[$pid]}"); status_of[${chunk_of[$pid]}]=$status; }
    unset "chunk_of[$pid]"
  }
  for k in "${missing[@]}"; do
    while [ ${#chunk_of[@]} -ge "$local_jobs" ]; do reap; done
    SLURM_ARRAY_TASK_ID=$k bash -c "$(chunk_script)" > "$dir/logs/chunk_${k}_local.out" 2>&1 &
    chunk_of[$!]=$k
  done
  while [ ${#chunk_of[@]} -gt 0 ]; do reap; done
  if [ ${#failed[@]} -gt 0 ]; then
    for k in $(printf '%s\n' "${failed[@]}" | sort -n); do
      echo "$me: chunk $k failed with status ${status_of[$k]} (see $dir/logs/chunk_${k}_local.out)" >&2
    done
    die "$(ranges $(printf '%s\n' "${failed[@]}" | sort -n)) failed: no join; run again to render what is missing"
  fi
  [ ${#missing[@]} -gt 0 ] && echo "$me: chunks $missing_list rendered"
  if [ $need_join -eq 1 ]; then
    run_here "the join" "$dir/logs/join_local.out" "$(join_script)"
    echo "$me: joined into $output"
  fi
  exit 0
fi

# --- on Slurm: state pass, job array, join, each waiting for the one before --------------
# Every job of one folder has one name: a render of that folder still queued is seen.
name="nimbora-$(printf '%s' "$dir" | cksum | cut -d' ' -f1)"
if [ $dry_run -eq 0 ]; then
  queued=$(squeue -h -n "$name" -o %i 2>&1) || die "squeue does not answer: $queued"
  [ -z "$queued" ] || die "jobs of this render are still queued or running ($(echo $queued)): let them end, or scancel them"
fi
max_array=$(scontrol show config 2>/dev/null | awk '$1 == "MaxArraySize" {print $3}') || true
if [ ${#missing[@]} -gt 0 ] && [ -n "$max_array" ] && [ "${missing[-1]}" -ge "$max_array" ]; then
  die "chunk ${missing[-1]} is past the cluster's MaxArraySize ($max_array): use larger chunks"
fi

# submit WHAT SCRIPT SBATCH-OPTION...: submits, prints the job id. A refused submission
# cancels the jobs submitted before it, which would wait for it in vain.
submitted=()
exec 3>&1
refused() {
  [ ${#submitted[@]} -eq 0 ] || scancel "${submitted[@]}" 2>/dev/null || true
  exit 1
}
submit() {
  local what=$1 script=$2 out id
  shift 2
  if [ $dry_run -eq 1 ]; then
    echo "$me: would submit the $what: sbatch --job-name=$name $(q "$@" "${sbatch_opts[@]}")" >&3
    echo "${what// /_}_job"
    return 0
  fi
  out=$(sbatch --parsable --job-name="$name" "$@" "${sbatch_opts[@]}" <<< "$script" 2>&1) \
    || die "sbatch refused the $what: $out"
  id=${out##*$'\n'}
  id=${id%%;*}
  [[ $id =~ ^[0-9]+$ ]] || die "sbatch gave no job id for the $what: $out"
  echo "$id"
}
# Chunks that load what the state pass stores wait for it; the others start at once.
waiting=() at_once=()
for k in "${missing[@]}"; do
  if [ $need_state -eq 1 ] && loads_state "$k"; then waiting+=("$k"); else at_once+=("$k"); fi
done
after=() chunk_jobs=""
if [ $need_state -eq 1 ]; then
  state_job=$(submit "state pass" "$(state_script)" --output="$dir/logs/state_%j.out") || refused
  submitted+=("$state_job")
  [ $dry_run -eq 1 ] || echo "$me: state pass: job $state_job"
  after=(--dependency=afterok:"$state_job" --kill-on-invalid-dep=yes)
fi
# submit_array WHAT CHUNK... [-- SBATCH-OPTION...]: one job array of those chunks
submit_array() {
  local what=$1 list id
  shift
  local ks=()
  while [ $# -gt 0 ] && [ "$1" != -- ]; do ks+=("$1"); shift; done
  [ $# -gt 0 ] && shift
  list=$(ranges "${ks[@]}")
  id=$(submit "chunks" "$(chunk_script)" --array="$list${max_running:+%$max_running}" \
    --output="$dir/logs/chunk_%a_%A.out" "$@") || refused
  submitted+=("$id")
  chunk_jobs+=":$id"
  [ $dry_run -eq 1 ] || echo "$me: chunks $list$what: job $id"
}
[ ${#waiting[@]} -eq 0 ] || submit_array "" "${waiting[@]}" -- "${after[@]}"
[ ${#at_once[@]} -eq 0 ] || submit_array "$([ $need_state -eq 1 ] && echo " (without the state pass)")" "${at_once[@]}"
[ -z "$chunk_jobs" ] || after=(--dependency=afterok"$chunk_jobs" --kill-on-invalid-dep=yes)
if [ $need_join -eq 1 ]; then
  join_job=$(submit "join" "$(join_script)" --output="$dir/logs/join_%j.out" "${after[@]}") || refused
  [ $dry_run -eq 1 ] || echo "$me: join: job $join_job, into $output"
fi
