#!/usr/bin/env bash
# The page: `build` compiles it into build/web (make web); `test` builds it and runs its tests
# in headless Chromium against build/default/motravex (make web-test); `test-if-possible` does
# the same when Emscripten, Chromium and node are installed, and says why it skips otherwise
# (make test).
set -euo pipefail
cd "$(dirname "$0")/.."

# Debian's Emscripten runs its tools with node and looks for its modules where Debian puts
# them; a node from elsewhere needs to be told.
export NODE_PATH="${NODE_PATH:-/usr/share/nodejs}"

chromium_path() {
  if [ -n "${CHROMIUM:-}" ]; then echo "$CHROMIUM"; return; fi
  command -v chromium || command -v chromium-browser || true
}

skip_reason() {
  command -v em++ >/dev/null || { echo "em++ is not installed (Debian package emscripten)"; return; }
  command -v emcmake >/dev/null || { echo "emcmake is not installed (Debian package emscripten)"; return; }
  command -v node >/dev/null || { echo "node is not installed"; return; }
  command -v npm >/dev/null || { echo "npm is not installed"; return; }
  command -v unzip >/dev/null || { echo "unzip is not installed (Debian package unzip)"; return; }
  command -v python3 >/dev/null || { echo "python3 is not installed (Debian package python3)"; return; }
  [ -n "$(chromium_path)" ] || { echo "no chromium on PATH (Debian package chromium; or set CHROMIUM)"; return; }
}

node_modules() {
  # The lockfile decides the versions; a changed lockfile installs again.
  if [ ! -f web/node_modules/.package-lock.json ] ||
     [ web/package-lock.json -nt web/node_modules/.package-lock.json ]; then
    (cd web && npm ci --no-audit --no-fund --loglevel=error)
  fi
}

build() {
  node_modules
  if [ ! -f build/web/build.ninja ]; then
    emcmake cmake -S web -B build/web -G Ninja >/dev/null
  fi
  cmake --build build/web
}

run_tests() {
  build
  MOTRAVEX_BIN="$PWD/build/default/motravex" MOTRAVEX_WEB_DIR="$PWD/build/web" \
    CHROMIUM="$(chromium_path)" node --test --test-concurrency=1 web/test/
}

case "${1:-build}" in
  build) build ;;
  test) run_tests ;;
  test-if-possible)
    reason="$(skip_reason)"
    if [ -n "$reason" ]; then
      echo "web page tests skipped: $reason"
      exit 0
    fi
    run_tests
    ;;
  *) echo "usage: web/make.sh [build|test|test-if-possible]" >&2; exit 1 ;;
esac
