#!/usr/bin/env bash
# What only Windows has. On a console window motravex.exe shows the banner's CP437 symbols as
# characters and a name's control characters escaped; redirected, it writes the bytes Linux
# writes. Wine gives a program that runs on a terminal a console of its own, which shows what
# the program wrote in UTF-16 as UTF-8; script(1) gives it the terminal. A pattern's folder
# may be written with "\", as cmd.exe users write it. Ctrl-C ends a run cleanly.
#
# usage: tests/windows/windows_only.sh WINDOWS_EXE   (Wine from $MOTRAVEX_WINE, default wine64)
set -euo pipefail

exe="$(realpath "$1")"
wine="${MOTRAVEX_WINE:-wine64}"
failed=0

check() {  # what, the bytes shown, the bytes that must be among them
  if [[ "$2" == *"$3"* ]]; then
    echo "console: $1"
  else
    echo "CONSOLE WRONG: $1: $(printf '%s' "$2" | od -c | head -4)"
    failed=1
  fi
}

shown="$(LANG=C.UTF-8 script -qec "'$wine' '$exe' 'NO$(printf '\001')NE'" /dev/null < /dev/null || true)"
check "the symbols as characters" "$shown" "■ KV-47 47P↔AS7 Conversion Utility v1.05 ■"
check "a name's control character escaped" "$shown" "File doesn't exist:NO\\x01NE.UUE"
check "the last symbol too" "$shown" "MOTRAVEX ∙ Execution Finished!"

redirected="$("$wine" "$exe" "NO$(printf '\001')NE" < /dev/null | od -An -tx1 | tr -d ' \n')"
check "redirected, the bytes as given" "$redirected" \
  "$(printf '\376 KV-47 47P\035AS7' | od -An -tx1 | tr -d ' \n')"
check "redirected, the name as given" "$redirected" \
  "$(printf 'NO\001NE.UUE' | od -An -tx1 | tr -d ' \n')"

work="$(mktemp -d "${TMPDIR:-/tmp}/motravex-win-XXXXXX")"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/progs"
cp "$(dirname "$0")/../../examples/GAME.47P" "$(dirname "$0")/../../examples/WAVE.47P" "$work/progs/"
pattern="$(cd "$work" && "$wine" "$exe" 'progs\*.47P' < /dev/null 2>&1 | tr -d '\r' || true)"
check "a pattern's folder written with \\" "$pattern" \
  "$(printf 'Converting \020 progs\\GAME.47P\nMOTRAVEX \371 Converting \020 progs\\WAVE.47P')"
if [ -f "$work/progs/GAME.AS7" ] && [ -f "$work/progs/WAVE.AS7" ]; then
  echo "windows: both text images written in progs"
else
  echo "WINDOWS WRONG: the pattern's text images are not in progs: $(ls "$work" "$work/progs")"
  failed=1
fi

# Ctrl-C while many workers write: Wine gives a SIGINT to the console's control handler. No
# temporary may stay, and every output on disk must be one the log names.
mkdir -p "$work/many"
names=()
for i in $(seq 10000 12999); do names+=("$work/many/P$i.47P"); done
tee "${names[@]}" < "$(dirname "$0")/../../examples/WAVE.47P" > /dev/null
(cd "$work/many" && MOTRAVEX_WORKERS=16 exec "$wine" "$exe" '*.47P' < /dev/null > "$work/log" 2>&1) &
run=$!
for _ in $(seq 600); do
  [ "$(stat -c %s "$work/log" 2> /dev/null || echo 0)" -ge 3000 ] && break
  sleep 0.05
done
kill -INT "$run"
code=0
wait "$run" || code=$?
left="$(cd "$work/many" && ls -A | grep '^\.motravex-' || true)"
written="$(cd "$work/many" && ls | grep -c '\.AS7$' || true)"
unlogged=""
for out in "$work"/many/*.AS7; do
  [ -e "$out" ] || continue
  input="$(basename "$out" .AS7).47P"
  grep -qF "Converting $(printf '\020') $input" "$work/log" || unlogged+=" $input"
done
# 0xC000013A, what Windows gives a process that Ctrl-C ends, as a Linux parent sees it.
if [ "$code" -eq 58 ] && [ -z "$left" ] && [ -z "$unlogged" ] && [ "$written" -lt 3000 ]; then
  echo "windows: Ctrl-C after $written of 3000 outputs left no temporary and none unlogged"
else
  echo "WINDOWS WRONG: Ctrl-C: exit $code, $written outputs; left:" $left "; not logged:$unlogged"
  failed=1
fi
[ "$failed" -eq 0 ]
