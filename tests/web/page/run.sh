#!/usr/bin/env bash
# The page's tests: type check and unit tests (Vitest), then the browser tests
# (node's test runner driving Debian's Chromium) against a fresh build of the
# page and of the component harness, made in a temporary folder so that the
# web/dist the program embeds is left alone.
set -euo pipefail

root="$(cd "$(dirname "$0")/../../.." && pwd)"
web="$root/web"
chromium="${TARROW_CHROMIUM:-/usr/bin/chromium}"

if [ ! -x "$chromium" ]; then
  echo "run.sh: $chromium is missing; scripts/install-deps.sh installs Debian's chromium" >&2
  exit 1
fi

cd "$web"
if [ ! -f node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund
fi

out="$(mktemp -d "${TMPDIR:-/tmp}/tarrow-page-test.XXXXXX")"
trap 'rm -rf "$out"' EXIT

npx tsc --noEmit -p tsconfig.json
npx vitest run
npx vite build --logLevel warn --outDir "$out/dist" --emptyOutDir
npx vite build --logLevel warn --config vite.harness.config.ts --outDir "$out/harness" --emptyOutDir

TARROW_WEB_DIST="$out/dist" TARROW_WEB_HARNESS="$out/harness" TARROW_CHROMIUM="$chromium" \
  node --test --test-concurrency=1 "$root"/tests/web/page/*.test.mjs
