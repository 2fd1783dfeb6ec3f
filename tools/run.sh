#!/usr/bin/env bash
# Builds everything (the Windows deliverables and the native tree with the renderer), then
# plays the shipped demo piece through the plug-in module and writes it to a WAV file.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
jobs="$(nproc)"
[ "$jobs" -le 4 ] || jobs=4
bash tools/setup.sh

echo "== Windows build"
if [ -f build/windows/CMakeCache.txt ]; then
  cmake -S . -B build/windows -DCMAKE_BUILD_TYPE=Release >/dev/null
else
  cmake -S . -B build/windows -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake >/dev/null
fi
cmake --build build/windows -j"$jobs"

echo "== native build"
cmake -S . -B build/native -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/native -j"$jobs"

echo
echo "Built:"
for f in build/windows/bin/Kiro.vst3/Contents/x86_64-win/Kiro.vst3 build/windows/bin/Kiro.exe \
         build/native/bin/Kiro.vst3/Contents/x86_64-linux/Kiro.so build/native/bin/kiro_render; do
  if [ -f "$f" ]; then echo "  $f  ($(stat -c %s "$f") bytes)"; fi
done
echo "build/windows/bin/Kiro.vst3 is the VST 3 plug-in bundle: copy the folder into a Windows"
echo "VST 3 folder (C:\\Program Files\\Common Files\\VST3) and load it in a VST 3 host."
[ -f build/windows/bin/Kiro.exe ] || echo "The standalone program Kiro.exe does not exist yet."

echo
echo "== demo piece (tools/demo/demo_piece.mid) through the plug-in module"
mkdir -p build/demo
build/native/bin/kiro_render tools/demo/demo_piece.mid build/demo/demo_piece.wav
