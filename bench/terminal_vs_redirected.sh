#!/usr/bin/env bash
# Whole runs of motravex redirected (standard output and standard error to /dev/null) and on a
# pseudo-terminal, in turn in one run: the bench document (the corpus's first libraries, 5 MB,
# written by motravex_bench_document beside the benchmark binary) to its images, and 10,000
# small images to text. Target: the terminal within 1.2 x the redirected time.
#
# usage: bench/terminal_vs_redirected.sh [path/to/motravex] [files] [runs]
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
bin="$(realpath "${1:-$here/../build/bench/motravex}")"
files="${2:-10000}"
runs="${3:-5}"
document_tool="$(dirname "$bin")/bench/motravex_bench_document"
[ -x "$bin" ] || { echo "no motravex at $bin (build it: make bench)" >&2; exit 1; }
[ -x "$document_tool" ] || { echo "no $document_tool (build it: make bench)" >&2; exit 1; }

work="$(mktemp -d "${TMPDIR:-/tmp}/motravex-terminal-XXXXXX")"
trap 'rm -rf "$work"' EXIT

# The same images as bench/files_vs_cp.sh: copies of the examples under distinct names.
mkdir -p "$work/images" "$work/doc"
examples=("$here"/../examples/*.47P)
for e in "${!examples[@]}"; do
  names=()
  for ((i = e; i < files; i += ${#examples[@]})); do names+=("$work/images/$(printf 'P%05d.47P' "$i")"); done
  [ ${#names[@]} -eq 0 ] || tee "${names[@]}" < "${examples[$e]}" > /dev/null
done
"$document_tool" "$work/doc/BENCH.UUE"

echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')"
echo "motravex: $bin; best of $runs runs each way, alternating"
echo "BENCH.UUE ($(stat -c %s "$work/doc/BENCH.UUE") bytes, $(grep -c 'START47' "$work/doc/BENCH.UUE") blocks) to its images:"
(cd "$work/doc" && "$here/pty_run.py" "$runs" 'rm -f ./*.47P' -- "$bin" BENCH.UUE)
echo "$files images to text:"
(cd "$work/images" && "$here/pty_run.py" "$runs" 'rm -f ./*.AS7' -- "$bin" ./*.47P)
