# Shared by the capture scripts: lib.bash's scratch directory, with the show's data/
# (the repository's, over the small fixture tree), and helpers that look at images.
. "$(dirname "${BASH_SOURCE[0]}")/lib.bash"
CAPTURE=${NIMBORA_BUILD_DIR:?}/tools/nimbora-capture
[ -d "$NIMBORA_SOURCE_DIR/data" ] && cp -r "$NIMBORA_SOURCE_DIR/data/." data/

# expect_pictures PREFIX COUNT WIDTH HEIGHT: PREFIX.png alone (COUNT 1, a still) or
# PREFIX_000000.png ... one per frame: COUNT of them, each WIDTHxHEIGHT, none of one
# colour. Sizes come from the PNG headers, pixels from one ffmpeg run over them all.
expect_pictures() {
  local files pattern
  if [ "$2" -eq 1 ] && [ -e "$1.png" ]; then
    files=("$1.png"); pattern="$1.png"
  else
    files=("$1"_[0-9]*.png); pattern="$1_%06d.png"
  fi
  [ -e "${files[0]}" ] || fail "no images $1"
  [ ${#files[@]} -eq "$2" ] || fail "$1: ${#files[@]} images, expected $2"
  ffmpeg -v error -i "$pattern" -f rawvideo -pix_fmt rgb24 - > pixels \
    || fail "$1: ffmpeg cannot read the images"
  python3 - "$3" "$4" pixels "${files[@]}" <<'PY' || fail "$1: $(cat verdict)"
import struct, sys
width, height, pixels, files = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], sys.argv[4:]
verdict = open("verdict", "w")
for f in files:
    head = open(f, "rb").read(24)
    w, h = struct.unpack(">II", head[16:24])
    if head[:8] != b"\x89PNG\r\n\x1a\n" or (w, h) != (width, height):
        verdict.write(f"{f} is {w}x{h}, expected {width}x{height}"); sys.exit(1)
data, size = open(pixels, "rb").read(), width * height * 3
if len(data) != size * len(files):
    verdict.write(f"decoded {len(data) // size} images"); sys.exit(1)
for i, f in enumerate(files):
    image = data[i * size:(i + 1) * size]
    if image == image[:3] * (width * height):
        verdict.write(f"{f} is blank (one colour)"); sys.exit(1)
PY
}

# no_leftovers DIR: no unfinished (temporary) output in DIR
no_leftovers() {
  local left
  left=$(find "$1" -maxdepth 1 -name '.*.partial-*')
  [ -z "$left" ] || fail "left behind: $left"
}
