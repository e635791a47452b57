#!/usr/bin/env bash
# Tries every scene file (.fs) of a folder as a scene of the show, one at a time: in a
# scratch copy of the show's data/ with the folder's files in data/scenes/, the capture
# draws one small still of it with --scene NAME, under a timeout. One line per file:
#   drawn    NAME.fs   GLSL 120                 (the version it was built with)
#   refused  NAME.fs   nimbora: data/scenes/NAME.fs: reason   (the engine's line; or the
#                      line of a frame it would not draw, after it loaded)
#   crashed  NAME.fs   status 139 (SIGSEGV)
#   hung     NAME.fs   no end within 60 s
#   silent   NAME.fs   status 1 without a line naming the file (last line: ...)
# then a summary. It is how a folder of public ISF files is checked: each one draws or
# is refused with a line naming it, and none crashes, hangs or fails without a word.
#
# Usage: tools/dev/scene_sweep.sh [-j JOBS] [-t SECONDS] [-s WxH] [-o STILLS_DIR] DIR
#   -j  captures at once (default 1)            -t  timeout per file (default 60)
#   -s  the still's size (default 96x54)        -o  keep the stills there (NAME.png)
# The capture is build/tools/nimbora-capture (or $NIMBORA_CAPTURE); without a usable
# display (DISPLAY unset) the sweep starts one Xvfb for all files. Each still is drawn at 60 s of
# music after 0.2 s of frames (so persistent buffers, TIMEDELTA and FRAMEINDEX move).
# Exit status: 0 when every file drew or was refused with its line; 1 when one crashed,
# hung or failed silently; 2 for bad usage.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
capture=${NIMBORA_CAPTURE:-$root/build/tools/nimbora-capture}
parallel=1 timeout_s=60 size=96x54 stills=""
usage() { echo "usage: scene_sweep.sh [-j JOBS] [-t SECONDS] [-s WxH] [-o STILLS_DIR] DIR" >&2; exit 2; }
while getopts "j:t:s:o:" opt; do
  case $opt in
    j) parallel=$OPTARG ;;
    t) timeout_s=$OPTARG ;;
    s) size=$OPTARG ;;
    o) stills=$OPTARG ;;
    *) usage ;;
  esac
done
shift $((OPTIND - 1))
[ $# -eq 1 ] && [ -d "$1" ] || usage
[[ $parallel =~ ^[1-9][0-9]*$ && $timeout_s =~ ^[1-9][0-9]*$ ]] || usage
dir=$(cd "$1" && pwd)
[ -x "$capture" ] || { echo "scene_sweep.sh: no $capture; build it first" >&2; exit 2; }
if [ -n "$stills" ]; then
  mkdir -p "$stills" && stills=$(cd "$stills" && pwd) || exit 2
fi

work=$(mktemp -d)
xvfb_pid=""
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The show's data with the folder's files (and whatever they import) as its scenes; no
# playlist file, so each run shows the one file --scene names.
cp -r "$root/data" "$work/data"
rm -f "$work/data/playlist.txt"
mkdir -p "$work/data/scenes"
cp -r "$dir/." "$work/data/scenes/"

# One X server for every file, when there is none (the capture would start one per file).
if [ -z "${DISPLAY:-}" ]; then
  # Started from a subshell, so it is none of this shell's jobs (they are the captures).
  (Xvfb -displayfd 3 -screen 0 640x480x24 -nolisten tcp 3> "$work/display" 2>/dev/null &
   echo $! > "$work/xvfb.pid")
  xvfb_pid=$(cat "$work/xvfb.pid")
  for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
  [ -s "$work/display" ] || { echo "scene_sweep.sh: Xvfb did not start" >&2; exit 2; }
  export DISPLAY=:$(head -n 1 "$work/display")
fi

files=()
while IFS= read -r -d '' f; do files+=("$(basename "$f")"); done \
  < <(find "$dir" -maxdepth 1 -type f -name '*.fs' -print0 | sort -z)
[ ${#files[@]} -gt 0 ] || { echo "scene_sweep.sh: no .fs files in $dir" >&2; exit 2; }

# try_one I: draws file I in a folder of its own; its verdict goes to result_I.
try_one() {
  local file=${files[$1]} name=${files[$1]%.fs} run=$work/run_$1 status verdict line last
  mkdir "$run"
  ln -s "$work/data" "$run/data"
  (cd "$run" && timeout -k 5 "$timeout_s" "$capture" --scene "$name" --still 60000 --lead-in 200 \
     -s "$size" -o still.png > out 2>&1) 2>/dev/null   # not the shell's own "Segmentation fault" line
  status=$?
  line=$(cat "$run/still.log" "$run/out" 2>/dev/null | grep -m1 -F -- "nimbora: data/scenes/$file: ")
  if [ $status -eq 124 ] || [ $status -eq 137 ]; then
    verdict="hung|no end within $timeout_s s"
  elif [ $status -gt 128 ]; then
    verdict="crashed|status $status (SIG$(kill -l $((status - 128)) 2>/dev/null))"
  elif [ $status -eq 0 ] && line=$(grep -m1 -F -- "DrawSceneFile() - data/scenes/$file: " "$run/still.log"); then
    verdict="refused|${line#"${line%%[! 	]*}"}"          # it loaded, but a frame refused to draw
  elif [ $status -eq 0 ] && [ -s "$run/still.png" ] &&
       line=$(grep -m1 -o 'LoadSceneFile() success: .*GLSL [0-9]*' "$run/still.log"); then
    verdict="drawn|GLSL ${line##* }"
    [ -n "$stills" ] && cp "$run/still.png" "$stills/$name.png"
  elif [ $status -ne 0 ] && [ -n "$line" ]; then
    verdict="refused|$line"
  else
    last=$(grep -v '^\s*$' "$run/still.log" 2>/dev/null | tail -n 1)
    [ -n "$last" ] || last=$(grep -v '^\s*$' "$run/out" | tail -n 1)     # the capture's own word
    if [ $status -eq 0 ]; then verdict="silent|status 0 but no picture"
    else verdict="silent|status $status without a line naming the file"; fi
    verdict+=${last:+ (last line: $last)}
  fi
  echo "$verdict" > "$work/result_$1"
  rm -rf "$run"
}

declare -A counts=([drawn]=0 [refused]=0 [crashed]=0 [hung]=0 [silent]=0)
next=0
# Prints the verdicts that are in, in the files' order.
print_ready() {
  while [ $next -lt ${#files[@]} ] && [ -e "$work/result_$next" ]; do
    IFS='|' read -r kind text < "$work/result_$next"
    printf '%-8s %s   %s\n' "$kind" "${files[$next]}" "$text"
    counts[$kind]=$((counts[$kind] + 1))
    next=$((next + 1))
  done
}
for i in "${!files[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do
    wait -n
    print_ready
  done
  try_one "$i" &
done
wait
print_ready
echo "scene_sweep.sh: ${#files[@]} files: ${counts[drawn]} drawn, ${counts[refused]} refused," \
     "${counts[crashed]} crashed, ${counts[hung]} hung, ${counts[silent]} failed silently"
[ $((counts[crashed] + counts[hung] + counts[silent])) -eq 0 ]
