#!/usr/bin/env bash
# Rebuilds the show's content in data/ from the generators in tools/content/:
#   data/gfx/*                 gen_images.py (with the font in tools/common/font5x7.py)
#   data/models/figure01.*     gen_model.py, its skin by gen_images.py
#   data/music/music.mid       gen_score.cpp (the engine's own MIDI writer)
#   data/music/mapping.txt     gen_score.cpp
#   data/music/main_theme.mp3  render_soundtrack.sh (FluidSynth, LAME), checked
#                              by check_soundtrack.py
# The shader programs in data/shaders/ are written by hand and left alone.
# The output is committed: the show and the tests need none of these generators.
# Images, model and score come out byte for byte the same on every run.
#
#   bash tools/content/make_data.sh            everything
#   bash tools/content/make_data.sh --no-audio everything but the soundtrack render
set -euo pipefail
cd "$(dirname "$0")/../.."

bash tools/deps.sh only python3-pil python3-numpy
bash tools/deps.sh show

# Debian's python3 carries the packages above, whatever python3 comes first on PATH.
/usr/bin/python3 tools/content/gen_images.py .
/usr/bin/python3 tools/content/gen_model.py .

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j2 --target gen_score
./build/tools/gen_score data/music/music.mid data/music/mapping.txt

if [ "${1:-}" != "--no-audio" ]; then
  bash tools/content/render_soundtrack.sh
fi
du -sh data
