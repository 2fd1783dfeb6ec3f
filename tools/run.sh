#!/usr/bin/env bash
# bash tools/run.sh
#   Builds everything (the Windows deliverables and the native tree with the renderer), then
#   plays the shipped demo piece through the plug-in module and writes it to a WAV file.
# bash tools/run.sh program
#   Builds the Windows tree and starts the standalone program Kiro.exe under Wine, in the
#   user's own Wine prefix and on the current display; returns when its window is closed.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
mode="${1:-demo}"
case "$mode" in
  demo | program) ;;
  *)
    echo "usage: bash tools/run.sh [program]" >&2
    exit 2
    ;;
esac
jobs="$(nproc)"
[ "$jobs" -le 4 ] || jobs=4
bash tools/setup.sh

echo "== Windows build"
if [ -f build/windows/CMakeCache.txt ]; then
  cmake -S . -B build/windows -DCMAKE_BUILD_TYPE=Release >/dev/null
else
  cmake -S . -B build/windows -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake >/dev/null
fi
if [ "$mode" = program ]; then
  cmake --build build/windows -j"$jobs" --target kiro_standalone
  if [ -z "${DISPLAY:-}" ]; then
    echo "Kiro.exe opens a window: start it from a desktop session (no DISPLAY is set)." >&2
    exit 1
  fi
  echo "== Kiro.exe under Wine (prefix ${WINEPREFIX:-$HOME/.wine}); close its window to end"
  export WINEDEBUG="${WINEDEBUG:--all}"
  exec wine build/windows/bin/Kiro.exe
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
echo "build/windows/bin/Kiro.exe is the standalone program; on Linux, bash tools/run.sh program"
echo "starts it under Wine."

echo
echo "== demo piece (tools/demo/demo_piece.mid) through the plug-in module"
mkdir -p build/demo
build/native/bin/kiro_render tools/demo/demo_piece.mid build/demo/demo_piece.wav
