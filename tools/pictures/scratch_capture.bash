# Shared by the picture scripts that capture over a scratch copy of the show: sourced
# with the script's name and the build folder, it enters the repository's root and
# sets root, capture (BUILD_DIR/tools/nimbora-capture, which must be built) and work
# (a scratch folder holding a copy of data/, removed at exit).
# Usage: . tools/pictures/scratch_capture.bash NAME [BUILD_DIR]
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
root=$PWD
capture=$root/${2:-build}/tools/nimbora-capture
[ -x "$capture" ] || { echo "$1: no $capture; build it first" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r data "$work/data"
