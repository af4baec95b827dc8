#!/usr/bin/env bash
# Everything the Windows build is tested by, under one Wine prefix and one Wine server: the
# unit tests (ctest in the Windows build), the command-line tests against motravex.exe, what
# only Windows has (a console window, "\" in a pattern), and the outputs compared byte for
# byte with the Linux build's.
#
# usage: tests/windows/run_under_wine.sh LINUX_BUILD WINDOWS_BUILD BENCH_DOCUMENT_TOOL
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
linux_build="$(realpath "$1")"
windows_build="$(realpath "$2")"
document_tool="$3"

export WINEDEBUG=-all
export WINEPREFIX="$windows_build/wineprefix"
if [ -z "${MOTRAVEX_WINE:-}" ]; then
  MOTRAVEX_WINE="$(command -v wine64 || command -v wine || echo /usr/lib/wine/wine64)"
fi
export MOTRAVEX_WINE
wineserver="$(dirname "$(realpath "$MOTRAVEX_WINE")")/wineserver"
[ -x "$wineserver" ] || wineserver="$(command -v wineserver || echo /usr/lib/wine/wineserver)"
export MOTRAVEX_WINESERVER="$wineserver"

# The prefix is made once (a wineboot takes seconds); one server serves every start after it.
[ -f "$WINEPREFIX/system.reg" ] || "$MOTRAVEX_WINE" wineboot -i > /dev/null 2>&1
"$wineserver" -p 2> /dev/null || true
trap '"$wineserver" -k 2> /dev/null || true' EXIT
# The first program in a new server starts Wine's own services, which keep the standard
# streams they were given: started here on /dev/null, they hold no test's output pipe open.
"$MOTRAVEX_WINE" "$windows_build/motravex.exe" --version < /dev/null > /dev/null 2>&1

ctest --test-dir "$windows_build" --output-on-failure -j4
"$here/run_cli_tests.sh" "$linux_build/cli_tests" "$windows_build/motravex.exe"
"$here/windows_only.sh" "$windows_build/motravex.exe"
"$here/same_bytes.sh" "$linux_build/motravex" "$windows_build/motravex.exe" "$document_tool"
