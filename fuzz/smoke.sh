#!/usr/bin/env bash
# Runs every fuzz target for a short time on its seed corpus and fails on any finding.
#
# Usage: fuzz/smoke.sh BUILD_DIR [SECONDS_PER_TARGET]
# BUILD_DIR is the fuzz preset's build directory (build/fuzz). The committed corpus is only
# read: each target works on a copy, and whatever it finds is kept under BUILD_DIR/fuzz-smoke.
set -euo pipefail

build=${1:?usage: fuzz/smoke.sh BUILD_DIR [SECONDS_PER_TARGET]}
seconds=${2:-10}
here=$(cd "$(dirname "$0")" && pwd)
work="$build/fuzz-smoke"
rm -rf "$work"
mkdir -p "$work"

failed=0
for target in fuzz_image fuzz_document fuzz_codecs fuzz_escapes fuzz_round_trip; do
  binary="$build/fuzz/$target"
  if [ ! -x "$binary" ]; then
    echo "fuzz-smoke: $binary is missing; build the fuzz preset first" >&2
    exit 2
  fi
  corpus="$work/$target.corpus"
  findings="$work/$target.findings"
  mkdir -p "$corpus" "$findings"
  cp "$here/corpus/$target/"* "$corpus/"
  log="$work/$target.log"
  # -timeout catches a hang of one input; -rss_limit_mb a conversion whose memory runs away.
  if "$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
       -artifact_prefix="$findings/" -print_final_stats=1 "$corpus" >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    cov=$(grep -o 'cov: [0-9]* ft: [0-9]*' "$log" | tail -1)
    echo "fuzz-smoke: $target: $runs runs, $cov, no finding"
  else
    echo "fuzz-smoke: $target FAILED; its log follows, its findings are in $findings" >&2
    tail -n 40 "$log" >&2
    failed=1
  fi
done
exit "$failed"
