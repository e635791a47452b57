#!/usr/bin/env bash
# Installs, with apt-get, what NIMBORA ENGINE needs on Debian 12.
#   deps.sh show   what building and running the show needs (and rendering it to a
#                  video where there is no display: ffmpeg, libpng, xdpyinfo; OpenSSL
#                  for the SHA-256 sums in the manifests of chunked renders; libpulse to
#                  ask a PulseAudio server how long our sound waits in it; the JSON
#                  reader and expression library of the ISF host)
#   deps.sh test   that, plus what the tests, fuzzers and benchmarks need (a Slurm
#                  controller, node daemon, client and munge: the farm test starts a
#                  one-node cluster of its own; PulseAudio: the heard-clock test and
#                  bench_heard start a server of their own with a null sink)
#   deps.sh only P...   just the packages named (the content generators' own needs)
set -eu
what=${1:-show}

show_packages="build-essential cmake pkg-config freeglut3-dev libglew-dev libglu1-mesa-dev
  libassimp-dev libsoil-dev libsdl2-mixer-dev libgl1-mesa-dri xvfb xauth
  libpng-dev libssl-dev ffmpeg x11-utils libmpg123-dev libsndfile1-dev libfftw3-dev libpulse-dev
  nlohmann-json3-dev libmuparser-dev"
test_packages="$show_packages googletest libgtest-dev libgmock-dev libbenchmark-dev clang
  libclang-rt-14-dev xdotool x11-apps python3 python3-mido libsmf-dev libkissfft-dev
  slurmctld slurmd slurm-client munge pulseaudio"

case $what in
  show) packages=$show_packages ;;
  test) packages=$test_packages ;;
  only) shift; packages="$*" ;;
  *) echo "deps.sh: say 'show', 'test' or 'only PACKAGE...'" >&2; exit 2 ;;
esac

missing=$(dpkg-query -W -f='${Package} ${Status}\n' $packages 2>/dev/null \
  | awk '$NF != "installed" {print $1}'; \
  for p in $packages; do dpkg-query -W "$p" >/dev/null 2>&1 || echo "$p"; done)
if [ -n "$missing" ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends $packages
fi
