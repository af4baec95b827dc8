#!/usr/bin/env bash
# What only Windows has. On a console window motravex.exe shows the banner's CP437 symbols as
# characters and a name's control characters escaped; redirected, it writes the bytes Linux
# writes. Wine gives a program that runs on a terminal a console of its own, which shows what
# the program wrote in UTF-16 as UTF-8; script(1) gives it the terminal. A pattern's folder
# may be written with "\", as cmd.exe users write it.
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
[ "$failed" -eq 0 ]
