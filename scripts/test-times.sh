#!/usr/bin/env bash
# Prints how long each test of the last ctest run took, slowest first, from
# ctest's own log (Testing/Temporary/LastTest.log in the build folder).
set -euo pipefail
log="${1:-build/Testing/Temporary/LastTest.log}"
[ -f "$log" ] || exit 0
echo
echo "Time per test (slowest first):"
awk '
  /^[0-9]+\/[0-9]+ Test: / { name = $3 }
  /^Test time = / { time = $4 }
  /^Test (Passed|Failed)\.|^Test Failed|^Test Passed/ { if (name != "") printf "%9.1f s  %s%s\n", time, name, ($0 ~ /Passed/ ? "" : "  (failed)"); name = "" }
' "$log" | sort -rn
