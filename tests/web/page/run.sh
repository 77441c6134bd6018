#!/usr/bin/env bash
# The page's tests. Under `make test` ctest runs each part as a test of its
# own: `prepare OUT` once (the packages, and the page and the component
# harness built into OUT, leaving the web/dist the program embeds alone), then
# side by side `unit` (type check and Vitest) and `file OUT FILE` for every
# browser test file (node's test runner driving Debian's Chromium). Run with
# no arguments it does all of that by hand, the browser files side by side.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../../.." && pwd)"
web="$root/web"
chromium="${TARROW_CHROMIUM:-/usr/bin/chromium}"

prepare() {
  local out="$1"
  if [ ! -x "$chromium" ]; then
    echo "run.sh: $chromium is missing; scripts/install-deps.sh installs Debian's chromium" >&2
    exit 1
  fi
  cd "$web"
  if [ ! -f node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
    PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund
  fi
  npx vite build --logLevel warn --outDir "$out/dist" --emptyOutDir
  npx vite build --logLevel warn --config vite.harness.config.ts --outDir "$out/harness" --emptyOutDir
}

unit() {
  cd "$web"
  npx tsc --noEmit -p tsconfig.json
  npx vitest run
}

# Each file in a runner of its own: its own browser, and its own program
# where it starts one.
browser_files() {
  local out="$1"
  shift
  TARROW_WEB_DIST="$out/dist" TARROW_WEB_HARNESS="$out/harness" TARROW_CHROMIUM="$chromium" \
    node --test --test-concurrency="${TARROW_PAGE_FILES_AT_ONCE:-$(nproc)}" "$@"
}

case "${1:-all}" in
  prepare) prepare "$2" ;;
  unit) unit ;;
  file) browser_files "$2" "$3" ;;
  all)
    out="$(mktemp -d "${TMPDIR:-/tmp}/tarrow-page-test.XXXXXX")"
    trap 'rm -rf "$out"' EXIT
    (prepare "$out")
    (unit)
    browser_files "$out" "$here"/*.test.mjs
    ;;
  *)
    echo "usage: run.sh [prepare OUT | unit | file OUT FILE]" >&2
    exit 2
    ;;
esac
