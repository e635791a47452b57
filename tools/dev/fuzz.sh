#!/usr/bin/env bash
# Runs one libFuzzer target for a bounded time, starting from its seed corpus.
# Usage: fuzz.sh FUZZER SEED_DIR WORK_DIR SECONDS
# Fails (non-zero) on any crash, leak, sanitizer report or timeout; the input that
# caused it is left in WORK_DIR/artifacts. Longer runs: pass more SECONDS.
set -eu
fuzzer=$1 seeds=$2 work=$3 seconds=$4
mkdir -p "$work/corpus" "$work/artifacts"
cp -n "$seeds"/* "$work/corpus/" 2>/dev/null || true
exec "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
  -artifact_prefix="$work/artifacts/" "$work/corpus"
