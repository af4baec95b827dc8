#!/usr/bin/env bash
# The page's converter (build/web, run by node, and in headless Chromium where it is installed)
# beside the command line on the same generated document: best of N runs each.
# Usage: bench/web_vs_native.sh [bytes] [runs]
# Needs `make bench` (the document generator), `make` and `make web`.
set -euo pipefail
cd "$(dirname "$0")/.."
bytes="${1:-5242880}"
runs="${2:-5}"
native="$PWD/build/default/motravex"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

build/bench/bench/motravex_bench_document "$scratch/BENCH.UUE" "$bytes"

best=""
for _ in $(seq "$runs"); do
  mkdir -p "$scratch/run" && cp "$scratch/BENCH.UUE" "$scratch/run/"
  start=$(date +%s%N)
  (cd "$scratch/run" && "$native" BENCH.UUE >/dev/null 2>&1)
  ms=$(( ($(date +%s%N) - start) / 1000000 ))
  rm -rf "$scratch/run"
  if [ -z "$best" ] || [ "$ms" -lt "$best" ]; then best=$ms; fi
done
echo "native: $best ms best of $runs (writing the images to a scratch directory)"

out=$(node web/bench.mjs "$scratch/BENCH.UUE" "$runs" build/web)
grep -v '^WASM_MS=' <<<"$out"
wasm=$(sed -n 's/^WASM_MS=//p' <<<"$out")
awk -v w="$wasm" -v n="$best" 'BEGIN { printf "wasm / native: %.2f (target: at most 3)\n", w / n }'
if command -v "${CHROMIUM:-chromium}" >/dev/null; then
  node web/bench-browser.mjs "$scratch/BENCH.UUE" "$runs" build/web
fi
