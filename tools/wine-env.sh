# Sourced by the Wine scripts: the environment of the private test bench in folder $1.
# Everything Wine writes stays inside that folder: the prefix, and a HOME whose ALSA
# default device (so Windows audio finds an output endpoint) plays by the clock and writes
# what it plays to a file (tools/wine-bench.sh).
kiro_bench="$(mkdir -p "$1" && cd "$1" && pwd)"
export WINEPREFIX="$kiro_bench/prefix"
export WINEARCH=win64
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
export HOME="$kiro_bench/home"
export XDG_CACHE_HOME="$HOME/.cache" XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share"
# Windows run on Wine's null graphics driver; only the screenshot phase of tools/test.sh
# sets KIRO_DISPLAY to an Xvfb display.
if [ -n "${KIRO_DISPLAY:-}" ]; then export DISPLAY="$KIRO_DISPLAY"; else unset DISPLAY; fi
unset WAYLAND_DISPLAY
