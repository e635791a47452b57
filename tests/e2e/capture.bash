# Shared by the capture scripts: lib.bash's scratch directory, with the show's data/
# (the repository's, over the small fixture tree), and helpers that look at images.
. "$(dirname "${BASH_SOURCE[0]}")/lib.bash"
CAPTURE=${NIMBORA_BUILD_DIR:?}/tools/nimbora-capture
[ -d "$NIMBORA_SOURCE_DIR/data" ] && cp -r "$NIMBORA_SOURCE_DIR/data/." data/

# png_size FILE: prints WIDTHxHEIGHT
png_size() {
  ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=s=x:p=0 "$1"
}

# distinct_colours FILE: how many different colours the image holds
distinct_colours() {
  ffmpeg -v error -i "$1" -f rawvideo -pix_fmt rgb24 - | python3 -c '
import sys
d = sys.stdin.buffer.read()
print(len({d[i:i + 3] for i in range(0, len(d), 3)}))'
}

# expect_pictures PATTERN COUNT SIZE: COUNT files match PATTERN, each SIZE and not of
# one colour
expect_pictures() {
  local files=($1) f n
  [ -e "${files[0]}" ] || fail "no files $1"
  [ ${#files[@]} -eq "$2" ] || fail "$1: ${#files[@]} files, expected $2"
  for f in "${files[@]}"; do
    [ "$(png_size "$f")" = "$3" ] || fail "$f is $(png_size "$f"), expected $3"
    n=$(distinct_colours "$f")
    [ "$n" -gt 1 ] || fail "$f is blank (one colour)"
  done
}

# no_leftovers DIR: no unfinished (temporary) output in DIR
no_leftovers() {
  local left
  left=$(find "$1" -maxdepth 1 -name '.*.partial-*')
  [ -z "$left" ] || fail "left behind: $left"
}
