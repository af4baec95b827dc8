#!/usr/bin/env bash
# One motravex invocation converting 10,000 small program images, beside cp copying the same
# files, in one run: wall time (best of several), peak memory for 100 and for 10,000 files, and,
# where strace is installed, the system calls per file of both.
#
# usage: bench/files_vs_cp.sh [path/to/motravex] [files] [runs]
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
bin="$(realpath "${1:-$here/../build/bench/motravex}")"
files="${2:-10000}"
runs="${3:-5}"
small=100
[ -x "$bin" ] || { echo "no motravex at $bin (build it: make bench)" >&2; exit 1; }

work="$(mktemp -d "${TMPDIR:-/tmp}/motravex-files-XXXXXX")"
trap 'rm -rf "$work"' EXIT

# Copies of the example images under distinct names; tee writes one source to many names in
# one process, so making them takes no process per file.
make_images() {  # dir count
  local dir="$1" count="$2" examples=("$here"/../examples/*.47P) e i
  mkdir -p "$dir"
  for e in "${!examples[@]}"; do
    local names=()
    for ((i = e; i < count; i += ${#examples[@]})); do names+=("$dir/$(printf 'P%05d.47P' "$i")"); done
    [ ${#names[@]} -eq 0 ] || tee "${names[@]}" < "${examples[$e]}" > /dev/null
  done
}

now_ns() { date +%s%N; }

# Best wall time in seconds of "$@" run in directory $1 after the command $2 has reset it.
best_of() {
  local dir="$1" reset="$2" best="" t0 t1 t
  shift 2
  for ((r = 0; r < runs; r++)); do
    (cd "$dir" && eval "$reset")
    t0=$(now_ns)
    (cd "$dir" && "$@" > /dev/null 2>&1)
    t1=$(now_ns)
    t=$((t1 - t0))
    if [ -z "$best" ] || [ "$t" -lt "$best" ]; then best=$t; fi
  done
  awk -v ns="$best" 'BEGIN { printf "%.3f", ns / 1e9 }'
}

# Peak resident memory in KiB of a command run in directory $1.
peak_kib() {
  local dir="$1"
  shift
  if [ -x /usr/bin/time ]; then
    (cd "$dir" && /usr/bin/time -f '%M' -o "$work/rss" "$@" > /dev/null 2>&1) || true
    tail -1 "$work/rss"
  else
    (cd "$dir" && python3 -c 'import resource, subprocess, sys
subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)' "$@")
  fi
}

make_images "$work/src" "$files"
make_images "$work/small" "$small"
largest=$(stat -c %s "$work"/src/*.47P | sort -n | tail -1)

echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')"
echo "motravex: $bin"
echo "files: $files images of $(du -sb "$work/src" | cut -f1) bytes (largest $largest bytes), best of $runs runs"

# motravex converts in place: each run starts from the images alone. cp copies into an empty
# directory. Standard output and standard error go to /dev/null for both.
mtx=$(best_of "$work/src" 'rm -f ./*.AS7' "$bin" ./*.47P)
mkdir -p "$work/dst"
cpt=$(best_of "$work" 'rm -rf dst && mkdir dst' sh -c 'cp src/*.47P dst/')
ratio=$(awk -v a="$mtx" -v b="$cpt" 'BEGIN { printf "%.2f", a / b }')
echo "time: motravex $mtx s, cp $cpt s, ratio $ratio (target <= 2)"

if command -v strace > /dev/null; then
  (cd "$work/src" && rm -f ./*.AS7 && strace -f -c -o "$work/strace.mtx" "$bin" ./*.47P > /dev/null 2>&1)
  (cd "$work" && rm -rf dst && mkdir dst && strace -f -c -o "$work/strace.cp" sh -c 'cp src/*.47P dst/')
  total() { awk '/ total$/ { for (i = 1; i <= NF; i++) if ($i ~ /^[0-9]+$/ && $i > 1000) { print $i; exit } }' "$1"; }
  m=$(total "$work/strace.mtx")
  c=$(total "$work/strace.cp")
  echo "system calls: motravex $m ($(awk -v n="$m" -v f="$files" 'BEGIN { printf "%.1f", n / f }') per file), cp $c ($(awk -v n="$c" -v f="$files" 'BEGIN { printf "%.1f", n / f }') per file)"
fi

rm -f "$work"/src/*.AS7 "$work"/small/*.AS7
mkdir -p "$work/none"
base=$(peak_kib "$work/none" "$bin")
p_small=$(peak_kib "$work/small" "$bin" ./*.47P)
p_large=$(peak_kib "$work/src" "$bin" ./*.47P)
echo "peak memory: no file $base KiB, $small files $p_small KiB, $files files $p_large KiB"
awk -v s="$p_small" -v l="$p_large" -v b="$base" -v big="$largest" 'BEGIN {
  limit = s * 1.10 + 1024
  printf "  %d files within 10 %% + 1 MiB of %d files (<= %d KiB): %s\n", '"$files"', '"$small"', limit, (l <= limit ? "met" : "NOT MET")
  own = l - b
  cap = 1024 + 3 * big / 1024
  printf "  above the run with no file: %d KiB; 1 MiB + 3 x largest file = %.1f KiB: %s\n", own, cap, (own <= cap ? "met" : "NOT MET")
}'

# Large inputs: one program of about 51 KB of tokens, its document, and a library made of all
# the text images of the run above.
mkdir -p "$work/big"
{
  printf '\\START47\\\r\n\\NAME=BIG\r\n\\FILE=BIG.47P\r\n'
  for ((i = 0; i < 6400; i++)); do printf 'Disp A+B*C\\pi\\\r\n'; done
  printf '\\STOP47\\\r\n'
} > "$work/big/BIG.UUE"
(cd "$work/src" && "$bin" ./*.47P > /dev/null 2>&1 && cat ./*.AS7 > "$work/big/LIBRARY.UUE" && rm -f ./*.AS7)
(cd "$work/big" && "$bin" BIG.UUE > /dev/null 2>&1)
for f in BIG.47P BIG.UUE LIBRARY.UUE; do
  peak=$(peak_kib "$work/big" "$bin" "$f")
  size=$(stat -c %s "$work/big/$f")
  awk -v p="$peak" -v b="$base" -v n="$size" -v f="$f" 'BEGIN {
    cap = 1024 + 3 * n / 1024
    printf "peak memory for %s (%d bytes): %d KiB, %d KiB above no file; 1 MiB + 3 x file = %.0f KiB: %s\n", f, n, p, p - b, cap, (p - b <= cap ? "met" : "NOT MET")
  }'
done
