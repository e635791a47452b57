#!/usr/bin/env bash
# Takes the README's picture of live mode: the show at 150 s in an 800x600 window on a
# private Xvfb, paused, with the HUD over it, dumped with xwd and written as
# docs/stills/live_hud.png. Run from the repository's root after building.
set -euo pipefail
cd "$(dirname "$0")/../.."
out=${1:-docs/stills/live_hud.png}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat > "$work/take.sh" <<'INNER'
set -eu
SDL_AUDIODRIVER=dummy build/nimbora --live --start 150000 > "$1/log" &
pid=$!
wid=$(timeout 60 xdotool search --sync --onlyvisible --name "NIMBORA window" | head -1)
sleep 4                                    # the window settles, the slots fill
xdotool windowfocus --sync "$wid" key space
sleep 1
xwd -silent -id "$wid" > "$1/shot.xwd"
xdotool windowfocus --sync "$wid" key Escape
wait $pid
INNER
xvfb-run -a -s "-screen 0 800x600x24" bash "$work/take.sh" "$work"
python3 tests/e2e/read_xwd.py "$work/shot.xwd" --png "$out"
echo "make_live_still.sh: wrote $out"
