#!/usr/bin/env bash
# Two builds of motravex side by side in one run, each beside cp and /bin/true as in
# whole_runs.sh: 10,000 small images to text (new outputs, and replacing an earlier run's), the
# bench document to its images, and a run that converts nothing, redirected and on a
# pseudo-terminal, timed in turn by pty_run.py; then the peak memory of each. For figures
# before and after a change: build the older commit's bench preset in a scratch copy.
#
# usage: bench/two_builds.sh OLD_MOTRAVEX NEW_MOTRAVEX [files] [runs] [idle runs]
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
old="$(realpath "$1")"
new="$(realpath "$2")"
files="${3:-10000}"
runs="${4:-5}"
idle_runs="${5:-300}"
tools="$(dirname "$new")/bench"
[ -x "$tools/motravex_bench_document" ] || { echo "no $tools/motravex_bench_document (make bench)" >&2; exit 1; }

work="$(mktemp -d "${TMPDIR:-/tmp}/motravex-two-XXXXXX")"
trap 'rm -rf "$work"' EXIT

. "$here/make_images.sh"

for b in old new; do
  make_images "$work/$b-images" "$files"
  make_images "$work/$b-replace" "$files"
  mkdir -p "$work/$b-doc"
done
make_images "$work/cp-images" "$files"
mkdir -p "$work/none" "$work/copies"
"$tools/motravex_bench_document" "$work/new-doc/BENCH.UUE"
cp "$work/new-doc/BENCH.UUE" "$work/old-doc/BENCH.UUE"
largest_image=$(stat -c %s "$work"/new-images/*.47P | sort -n | tail -1)
document=$(stat -c %s "$work/new-doc/BENCH.UUE")

echo "machine: $(nproc) cores; started $(date -u '+%Y-%m-%d %H:%M:%S UTC'), load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo "old: $old ($(stat -c %s "$old") bytes); new: $new ($(stat -c %s "$new") bytes)"
# The two must leave the same files and print the same bytes, or timing them says nothing.
for b in old new; do
  bin=${!b}
  (cd "$work/$b-images" && "$bin" ./*.47P > "$work/$b.out" 2>&1 && sha256sum ./*.AS7 > "$work/$b.sums" && rm -f ./*.AS7)
  (cd "$work/$b-doc" && "$bin" BENCH.UUE >> "$work/$b.out" 2>&1 && sha256sum ./*.47P >> "$work/$b.sums" && rm -f ./*.47P)
done
if cmp -s "$work/old.out" "$work/new.out" && cmp -s "$work/old.sums" "$work/new.sums"; then
  echo "the two print the same bytes and write the same $(wc -l < "$work/new.sums") files"
else
  echo "the two differ in what they print or write"
fi
echo

tab=$'\t'
{
  for b in old new; do
    bin=${!b}
    echo "$b-images-new${tab}$work/$b-images${tab}$runs${tab}$largest_image${tab}{ rm -f ./*.AS7; } && sync${tab}$bin ./*.47P"
    echo "$b-images-replace${tab}$work/$b-replace${tab}$runs${tab}$largest_image${tab}{ [ -e P00000.AS7 ] || $bin ./*.47P > /dev/null 2>&1; } && sync${tab}$bin ./*.47P"
    echo "$b-document${tab}$work/$b-doc${tab}$runs${tab}$document${tab}{ rm -f ./*.47P; } && sync${tab}$bin BENCH.UUE"
    echo "$b-idle${tab}$work/none${tab}$idle_runs${tab}0${tab}:${tab}$bin"
  done
  echo "cp-new${tab}$work${tab}$runs${tab}0${tab}{ rm -rf new && mkdir new; } && sync${tab}cp cp-images/*.47P new/"
  echo "cp-replace${tab}$work${tab}$runs${tab}0${tab}{ mkdir -p old && { [ -e old/P00000.47P ] || cp cp-images/*.47P old/; }; } && sync${tab}cp cp-images/*.47P old/"
  echo "cp-document${tab}$work/copies${tab}$runs${tab}0${tab}{ rm -f BENCH.UUE; } && sync${tab}cp $work/new-doc/BENCH.UUE ."
  echo "true${tab}$work/none${tab}$idle_runs${tab}0${tab}:${tab}/bin/true"
} > "$work/cases"
{
  for b in old new; do
    echo "time $b-images-new cp-new <= 0.5"
    echo "time $b-images-replace cp-replace <= 0.5"
    echo "time $b-document cp-document <= 5"
    echo "time $b-idle true <= 1.1"
    echo "terminal $b-images-new"
    echo "terminal $b-images-replace"
    echo "terminal $b-document"
    echo "memory $b-images-new $b-idle"
    echo "memory $b-document $b-idle"
  done
  echo "time new-images-new old-images-new <= 1"
  echo "time new-images-replace old-images-replace <= 1"
  echo "time new-document old-document <= 1"
} > "$work/checks"
"$here/pty_run.py" "$work/cases" "$work/checks"
echo "finished: $(date -u '+%H:%M:%S UTC'), load average $(cut -d' ' -f1-3 /proc/loadavg)"
