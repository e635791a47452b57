#!/usr/bin/env bash
# Installs what the tests need, builds everything and runs every test:
#   build/        the engine, tools and tests (gcc); unit, GL (under Xvfb) and end-to-end tests
#   build-asan/   the same under AddressSanitizer and UBSan (clang), plus the fuzzers,
#                 each run for NIMBORA_FUZZ_SECONDS (default 60)
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh test
jobs=$(nproc)
fuzz_seconds=${NIMBORA_FUZZ_SECONDS:-60}

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$jobs"
xvfb-run -a -s "-screen 0 1280x1024x24" \
  ctest --test-dir build --output-on-failure -j"$jobs"

CC=clang CXX=clang++ cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug \
  -DNIMBORA_SANITIZE=ON -DNIMBORA_FUZZ=ON -DNIMBORA_FUZZ_SECONDS="$fuzz_seconds" >/dev/null
cmake --build build-asan -j"$jobs"
# Mesa and the X libraries keep memory until exit; leaks are checked by the fuzzers and
# unit tests, not in GL processes.
ASAN_OPTIONS=detect_leaks=0 xvfb-run -a -s "-screen 0 1280x1024x24" \
  ctest --test-dir build-asan --output-on-failure -j"$jobs" -L gl
# The heard-clock test times sound to the millisecond: it runs in build/ only.
ctest --test-dir build-asan --output-on-failure -j"$jobs" -LE 'gl|e2e|pulse'
