#!/usr/bin/env bash
# Whole runs of motravex as a user waits for them, each beside what it is measured against, all
# in one run and each both redirected and on a pseudo-terminal (bench/pty_run.py times them in
# turn and prints every ratio beside its target):
#   - 10,000 small images to text against cp of the same files, writing new outputs and
#     replacing the outputs of an earlier run;
#   - the 5 MB bench document to its images against cp of the document, and against
#     motravex_bench_plain (the plain algorithms, one byte per read, linear table walks), whose
#     images are first compared with ours byte for byte; then documents of 50 and 200 MB (more
#     of the corpus, each block under a name of its own) against cp of each;
#   - --check and --list of the 10,000 images, of the 5 MB document and of a 50 MB one, each
#     against converting the same inputs (and the 50 MB document's conversion against cp);
#   - a run that converts nothing against /bin/true;
#   - peak memory of each against the run that converts nothing, and for 100 against 10,000
#     files, above /bin/true given the same names (the kernel's copy of them is not the run's),
#     and with the names found by motravex's own expansion of '*.47P'; then the images of the 5
#     and 50 MB documents made as files and nothing else, on 1, 4 and 8 threads, unnamed and
#     linked or created under their names (the least their runs can take); then the system
#     calls of the redirected runs, where strace is installed.
#
# usage: bench/whole_runs.sh [path/to/motravex] [files] [runs] [idle runs]
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
bin="$(realpath "${1:-$here/../build/bench/motravex}")"
files="${2:-10000}"
runs="${3:-5}"
idle_runs="${4:-300}"
small=100
tools="$(dirname "$bin")/bench"
for tool in "$bin" "$tools/motravex_bench_document" "$tools/motravex_bench_plain" \
  "$tools/motravex_bench_create_files"; do
  [ -x "$tool" ] || { echo "no $tool (build it: make bench)" >&2; exit 1; }
done

work="$(mktemp -d "${TMPDIR:-/tmp}/motravex-whole-XXXXXX")"
trap 'rm -rf "$work"' EXIT

. "$here/make_images.sh"

make_images "$work/images" "$files"
make_images "$work/small" "$small"
mkdir -p "$work/doc" "$work/plain" "$work/none" "$work/big" "$work/copies" "$work/doc50"
"$tools/motravex_bench_document" "$work/doc/BENCH.UUE"
"$tools/motravex_bench_document" "$work/doc50/BENCH50.UUE" 50000000
mkdir -p "$work/doc200" "$work/copies200"
"$tools/motravex_bench_document" "$work/doc200/D200.UUE" 200000000
cp "$work/doc/BENCH.UUE" "$work/plain/BENCH.UUE"
# Large inputs: one program of about 51 KB of tokens, its document, and a library of all the
# text images of the small files.
{
  printf '\\START47\\\r\n\\NAME=BIG\r\n\\FILE=BIG.47P\r\n'
  for ((i = 0; i < 6400; i++)); do printf 'Disp A+B*C\\pi\\\r\n'; done
  printf '\\STOP47\\\r\n'
} > "$work/big/BIG.UUE"
(cd "$work/images" && "$bin" ./*.47P > /dev/null 2>&1 && cat ./*.AS7 > "$work/big/LIBRARY.UUE" && rm -f ./*.AS7)
(cd "$work/big" && "$bin" BIG.UUE > /dev/null 2>&1)
size() { stat -c %s "$1"; }
largest_image=$(stat -c %s "$work"/images/*.47P | sort -n | tail -1)
document=$(size "$work/doc/BENCH.UUE")
document50=$(size "$work/doc50/BENCH50.UUE")

echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')"
echo "motravex: $bin ($(file -b "$bin" | cut -d, -f1-2 | sed 's/ELF 64-bit LSB //'), $(size "$bin") bytes)"
echo "started: $(date -u '+%Y-%m-%d %H:%M:%S UTC'), load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo "inputs: $files images of $(du -sb "$work/images" | cut -f1) bytes (largest $largest_image);" \
  "BENCH.UUE $document bytes, $(grep -c 'START47' "$work/doc/BENCH.UUE") blocks;" \
  "BENCH50.UUE $document50 bytes, $(grep -c 'START47' "$work/doc50/BENCH50.UUE") blocks;" \
  "D200.UUE $(size "$work/doc200/D200.UUE") bytes, $(grep -c 'START47' "$work/doc200/D200.UUE") blocks"

# The plain build must make the same images, or timing it against ours says nothing.
(cd "$work/doc" && "$bin" BENCH.UUE > /dev/null 2>&1)
(cd "$work/plain" && "$tools/motravex_bench_plain" BENCH.UUE > /dev/null 2>&1)
ours=$(cd "$work/doc" && ls ./*.47P | wc -l)
if diff -rq "$work/doc" "$work/plain" > "$work/differences"; then
  echo "images of BENCH.UUE: motravex_bench_plain made the same $ours files, byte for byte"
else
  echo "images of BENCH.UUE: motravex_bench_plain differs from motravex ($(wc -l < "$work/differences") files):"
  head -5 "$work/differences"
fi
echo

# name, directory, runs, bytes of the largest input, reset (not timed), command. Each reset of
# a case that writes ends with sync: older outputs are on disk when a run replaces them, as
# they are for a user, and no run pays for writing back the one before.
tab=$'\t'
cat > "$work/cases" <<EOF
images-new${tab}$work/images${tab}$runs${tab}$largest_image${tab}{ rm -f ./*.AS7; } && sync${tab}$bin ./*.47P
cp-new${tab}$work${tab}$runs${tab}0${tab}{ rm -rf new && mkdir new; } && sync${tab}cp images/*.47P new/
images-replace${tab}$work/images${tab}$runs${tab}$largest_image${tab}{ [ -e P00000.AS7 ] || $bin ./*.47P > /dev/null 2>&1; } && sync${tab}$bin ./*.47P
cp-replace${tab}$work${tab}$runs${tab}0${tab}{ mkdir -p old && { [ -e old/P00000.47P ] || cp images/*.47P old/; }; } && sync${tab}cp images/*.47P old/
images-100${tab}$work/small${tab}$runs${tab}$largest_image${tab}{ rm -f ./*.AS7; } && sync${tab}$bin ./*.47P
document${tab}$work/doc${tab}$runs${tab}$document${tab}{ rm -f ./*.47P; } && sync${tab}$bin BENCH.UUE
cp-document${tab}$work/copies${tab}$runs${tab}0${tab}{ rm -f BENCH.UUE; } && sync${tab}cp $work/doc/BENCH.UUE .
plain-document${tab}$work/plain${tab}1${tab}$document${tab}{ rm -f ./*.47P; } && sync${tab}$tools/motravex_bench_plain BENCH.UUE
big-image${tab}$work/big${tab}3${tab}$(size "$work/big/BIG.47P")${tab}{ rm -f BIG.AS7; } && sync${tab}$bin BIG.47P
big-document${tab}$work/big${tab}3${tab}$(size "$work/big/BIG.UUE")${tab}{ rm -f BIG.47P; } && sync${tab}$bin BIG.UUE
library${tab}$work/big${tab}3${tab}$(size "$work/big/LIBRARY.UUE")${tab}{ rm -f P*.47P; } && sync${tab}$bin LIBRARY.UUE
check-images${tab}$work/images${tab}$runs${tab}$largest_image${tab}:${tab}$bin --check ./*.47P
list-images${tab}$work/images${tab}$runs${tab}$largest_image${tab}:${tab}$bin --list ./*.47P
check-document${tab}$work/doc${tab}$runs${tab}$document${tab}:${tab}$bin --check BENCH.UUE
list-document${tab}$work/doc${tab}$runs${tab}$document${tab}:${tab}$bin --list BENCH.UUE
document-50${tab}$work/doc50${tab}3${tab}$document50${tab}{ rm -f ./*.47P; } && sync${tab}$bin BENCH50.UUE
cp-document-50${tab}$work/copies${tab}3${tab}0${tab}{ rm -f BENCH50.UUE; } && sync${tab}cp $work/doc50/BENCH50.UUE .
check-document-50${tab}$work/doc50${tab}3${tab}$document50${tab}:${tab}$bin --check BENCH50.UUE
list-document-50${tab}$work/doc50${tab}3${tab}$document50${tab}:${tab}$bin --list BENCH50.UUE
document-200${tab}$work/doc200${tab}3${tab}$(size "$work/doc200/D200.UUE")${tab}{ rm -f ./*.47P; } && sync${tab}$bin D200.UUE
cp-document-200${tab}$work/copies200${tab}3${tab}0${tab}{ rm -f D200.UUE; } && sync${tab}cp $work/doc200/D200.UUE .
images-pattern${tab}$work/images${tab}$runs${tab}$largest_image${tab}{ rm -f ./*.AS7; } && sync${tab}$bin @*.47P
images-pattern-100${tab}$work/small${tab}$runs${tab}$largest_image${tab}{ rm -f ./*.AS7; } && sync${tab}$bin @*.47P
true-images${tab}$work/images${tab}$runs${tab}0${tab}:${tab}/bin/true ./*.47P
true-100${tab}$work/small${tab}$runs${tab}0${tab}:${tab}/bin/true ./*.47P
idle${tab}$work/none${tab}$idle_runs${tab}0${tab}:${tab}$bin
true${tab}$work/none${tab}$idle_runs${tab}0${tab}:${tab}/bin/true
EOF
cat > "$work/checks" <<'EOF'
time images-new cp-new <= 0.5
time images-replace cp-replace <= 0.5
time document cp-document <= 3
time document-200 cp-document-200 <= 3
time plain-document document >= 200
time idle true <= 1.1
time check-images images-new <= 1
time list-images images-new <= 1
time check-document document <= 1
time list-document document <= 1
time document-50 cp-document-50 <= 3
time check-document-50 document-50 <= 1
time list-document-50 document-50 <= 1
terminal images-new
terminal images-replace
terminal document
terminal document-50
terminal document-200
terminal idle
memory images-new idle
memory images-100 idle
memory document idle
memory document-50 idle
memory document-200 idle
memory big-image idle
memory big-document idle
memory library idle
flat images-new images-100
flat images-new images-100 true-images true-100
flat images-pattern images-pattern-100 idle idle
EOF
"$here/pty_run.py" "$work/cases" "$work/checks"
echo "finished: $(date -u '+%H:%M:%S UTC'), load average $(cut -d' ' -f1-3 /proc/loadavg)"

# What the documents' runs stand on: their images made as files, and nothing else done.
echo
echo "the documents' images made as files by threads doing nothing else (bench/create_files.cpp):"
mkdir -p "$work/floor"
(cd "$work/doc" && rm -f ./*.47P && "$bin" BENCH.UUE > /dev/null 2>&1)
(cd "$work/doc50" && rm -f ./*.47P && "$bin" BENCH50.UUE > /dev/null 2>&1)
for from in doc doc50; do
  for threads in 1 4 8; do
    for way in unnamed named; do
      "$tools/motravex_bench_create_files" "$work/floor" "$work/$from" "$threads" "$runs" "$way"
    done
  done
done
rm -f "$work"/doc50/*.47P

if command -v strace > /dev/null; then
  echo
  echo "system calls of one redirected run (strace -c):"
  # strace -c: calls are the fourth column, the name the last; sorted by count, most first.
  calls() {  # label dir command...
    local label="$1" dir="$2"
    shift 2
    (cd "$dir" && strace -f -c -o "$work/strace" "$@" > /dev/null 2>&1) || true
    printf '  %-38s %s\n' "$label:" "$(awk '$NF == "total" { t = $4 } $1 ~ /^[0-9.]+$/ && $NF != "total" { print $4, $NF }
      END { print t, "total" }' "$work/strace" | sort -rn | head -6 | awk '{ printf "%s %s, ", $2, $1 }' | sed 's/, $//')"
  }
  rm -f "$work"/images/*.AS7 && rm -rf "$work/new" && mkdir "$work/new"
  calls "motravex, $files images, new outputs" "$work/images" "$bin" ./*.47P
  calls "motravex, $files images, replacing" "$work/images" "$bin" ./*.47P
  calls "cp, $files images, new outputs" "$work" sh -c 'cp images/*.47P new/'
  rm -f "$work"/doc/*.47P
  calls "motravex, BENCH.UUE" "$work/doc" "$bin" BENCH.UUE
  calls "motravex, nothing to convert" "$work/none" "$bin"
  calls "/bin/true" "$work/none" /bin/true
fi
