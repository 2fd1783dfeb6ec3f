#!/usr/bin/env bash
# Runs a Windows program in the test bench of a build: wine-run.sh <bench folder> <program> [args...]
# ctest uses it as the emulator of the Windows tree. The bench must have been prepared
# (tools/wine-bench.sh start <bench folder>).
set -eu
. "$(dirname "$0")/wine-env.sh" "$1"
shift
if [ ! -f "$WINEPREFIX/.kiro-bench" ]; then
  echo "wine-run: no test bench in $kiro_bench; run: bash tools/wine-bench.sh start $kiro_bench" >&2
  exit 1
fi
exec wine "$@"
