#!/usr/bin/env bash
# Builds the deliverables with the Windows cross compiler and says what exists.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
jobs="$(nproc)"
[ "$jobs" -le 4 ] || jobs=4
bash tools/setup.sh
if [ -f build/windows/CMakeCache.txt ]; then
  cmake -S . -B build/windows -DCMAKE_BUILD_TYPE=Release >/dev/null
else
  cmake -S . -B build/windows -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake >/dev/null
fi
cmake --build build/windows -j"$jobs"
echo
echo "Built:"
for f in build/windows/bin/Kiro.vst3 build/windows/bin/Kiro.exe; do
  [ -f "$f" ] && echo "  $f  ($(stat -c %s "$f") bytes)"
done
echo "Kiro.vst3 is the VST 3 plug-in module: copy it into a Windows VST 3 folder"
echo "(C:\\Program Files\\Common Files\\VST3) and load it in a VST 3 host."
[ -f build/windows/bin/Kiro.exe ] || echo "The standalone program Kiro.exe does not exist yet."
