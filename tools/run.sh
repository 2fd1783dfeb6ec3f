#!/usr/bin/env bash
# bash tools/run.sh
#   Builds what ships and what plays the demo, and nothing else (no test or benchmark):
#   in the Windows tree the plug-in bundle Kiro.vst3 and the program Kiro.exe, in the
#   native tree the plug-in bundle, the renderer kiro_render and the demo piece's writer
#   make_demo_piece. Then plays the shipped demo piece through the plug-in module and
#   writes it to a WAV file.
# bash tools/run.sh program
#   Builds Kiro.exe alone and starts it under Wine, in the user's own Wine prefix and on
#   the current display; returns when its window is closed.
# Both build with one job per core. tools/test.sh builds everything, tests included.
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
bash tools/setup.sh

# build <build dir> <targets...>: builds only the targets named (and what they need).
build() {
  local dir="$1"
  shift
  cmake --build "$dir" -j"$jobs" --target "$@"
}

echo "== Windows build"
if [ -f build/windows/CMakeCache.txt ]; then
  cmake -S . -B build/windows -DCMAKE_BUILD_TYPE=Release >/dev/null
else
  cmake -S . -B build/windows -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake >/dev/null
fi
if [ "$mode" = program ]; then
  build build/windows kiro_standalone
  if [ -z "${DISPLAY:-}" ]; then
    echo "Kiro.exe opens a window: start it from a desktop session (no DISPLAY is set)." >&2
    exit 1
  fi
  echo "== Kiro.exe under Wine (prefix ${WINEPREFIX:-$HOME/.wine}); close its window to end"
  export WINEDEBUG="${WINEDEBUG:--all}"
  exec wine build/windows/bin/Kiro.exe
fi
build build/windows kiro_vst3 kiro_standalone

echo "== native build"
cmake -S . -B build/native -DCMAKE_BUILD_TYPE=Release >/dev/null
build build/native kiro_vst3 kiro_render make_demo_piece

echo
echo "Built:"
for f in build/windows/bin/Kiro.vst3/Contents/x86_64-win/Kiro.vst3 build/windows/bin/Kiro.exe \
         build/native/bin/Kiro.vst3/Contents/x86_64-linux/Kiro.so build/native/bin/kiro_render \
         build/native/bin/make_demo_piece; do
  if [ -f "$f" ]; then echo "  $f  ($(stat -c %s "$f") bytes)"; fi
done
echo "build/windows/bin/Kiro.vst3 is the VST 3 plug-in bundle: copy the folder into a Windows"
echo "VST 3 folder (C:\\Program Files\\Common Files\\VST3) and load it in a VST 3 host."
echo "build/windows/bin/Kiro.exe is the standalone program; on Linux, bash tools/run.sh program"
echo "(or wine build/windows/bin/Kiro.exe) starts it under Wine."

echo
echo "== demo piece (tools/demo/demo_piece.mid) through the plug-in module"
mkdir -p build/demo
build/native/bin/kiro_render tools/demo/demo_piece.mid build/demo/demo_piece.wav
