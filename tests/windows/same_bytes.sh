#!/usr/bin/env bash
# The Windows executable must give what the Linux one gives: the same standard output, standard
# error and exit status, and the same files byte for byte, for the examples, the hostile-input
# corpus and the bench corpus. Wildcards are passed unexpanded, as cmd.exe and PowerShell pass
# them, so that each program expands them itself.
#
# usage: tests/windows/same_bytes.sh LINUX_EXE WINDOWS_EXE BENCH_DOCUMENT_TOOL
# Wine comes from $MOTRAVEX_WINE (default wine64), in the prefix $WINEPREFIX.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
source_dir="$(cd "$here/../.." && pwd)"
linux="$(realpath "$1")"
windows="$(realpath "$2")"
document_tool="$(realpath "$3")"
wine="${MOTRAVEX_WINE:-wine64}"

work="$(mktemp -d "${TMPDIR:-/tmp}/motravex-same-XXXXXX")"
trap 'rm -rf "$work"' EXIT

. "$source_dir/bench/make_images.sh"

failed=0
compared_files=0
compared_bytes=0

# run_case NAME INPUT_DIR ARGS...: converts a copy of INPUT_DIR with each program.
run_case() {
  local name="$1" inputs="$2"
  shift 2
  local side
  for side in linux windows; do
    mkdir -p "$work/$name/$side"
    cp -R "$inputs"/. "$work/$name/$side/"
  done
  local rc_linux=0 rc_windows=0
  (cd "$work/$name/linux" && "$linux" "$@" > ../linux.out 2> ../linux.err) || rc_linux=$?
  (cd "$work/$name/windows" && "$wine" "$windows" "$@" > ../windows.out 2> ../windows.err) ||
    rc_windows=$?
  local problems=()
  [ "$rc_linux" = "$rc_windows" ] || problems+=("exit status $rc_linux on Linux, $rc_windows on Windows")
  cmp -s "$work/$name/linux.out" "$work/$name/windows.out" || problems+=("standard output differs")
  cmp -s "$work/$name/linux.err" "$work/$name/windows.err" || problems+=("standard error differs")
  if ! diff -r -q "$work/$name/linux" "$work/$name/windows" > "$work/$name/files.diff"; then
    problems+=("files differ: $(head -5 "$work/$name/files.diff" | tr '\n' ';')")
  fi
  local files bytes
  files=$(find "$work/$name/windows" -type f | wc -l)
  bytes=$(find "$work/$name/windows" -type f -printf '%s\n' | awk '{s += $1} END {print s + 0}')
  if [ ${#problems[@]} -eq 0 ]; then
    echo "same: $name ($files files, $bytes bytes, exit status $rc_linux)"
    compared_files=$((compared_files + files))
    compared_bytes=$((compared_bytes + bytes))
  else
    failed=$((failed + 1))
    echo "DIFFERENT: $name: ${problems[*]}"
    diff <(head -c 4000 "$work/$name/linux.err") <(head -c 4000 "$work/$name/windows.err") | head -20 || true
  fi
}

mkdir -p "$work/inputs/examples" "$work/inputs/hostile" "$work/inputs/bench"
cp "$source_dir"/examples/*.47P "$source_dir"/examples/*.AS7 "$source_dir"/examples/*.UUE \
  "$work/inputs/examples/"
find "$source_dir/tests/fixtures/hostile" -maxdepth 1 -type f ! -name '*.py' \
  -exec cp {} "$work/inputs/hostile/" \;
"$document_tool" "$work/inputs/bench/BENCH.UUE"
{
  printf '\\START47\\\r\n\\NAME=BIG\r\n\\FILE=BIG.47P\r\n'
  for ((i = 0; i < 6400; i++)); do printf 'Disp A+B*C\\pi\\\r\n'; done
  printf '\\STOP47\\\r\n'
} > "$work/inputs/bench/BIG.UUE"
here="$source_dir/bench" make_images "$work/inputs/bench" 200

run_case examples "$work/inputs/examples" '*.47P' '*.AS7' '*.UUE'
run_case examples-listed "$work/inputs/examples" --list '*.UUE' '*.AS7'
run_case hostile "$work/inputs/hostile" '*.47P' '*.47p' '*.UUE' '*.AS7'
run_case bench "$work/inputs/bench" 'P*.47P' BENCH.UUE BIG.UUE

echo "$compared_files files, $compared_bytes bytes the same; $failed case(s) different"
[ "$failed" -eq 0 ]
