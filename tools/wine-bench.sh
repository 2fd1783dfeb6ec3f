#!/usr/bin/env bash
# The Wine test bench of one build folder: wine-bench.sh start|stop <bench folder>
#
# start: makes the private WINEPREFIX if it is missing or was made with other settings
#        (a valid one is reused), then starts a persistent wineserver and Wine's services
#        outside any test's pipes, so that each test program starts in milliseconds.
# stop:  stops that wineserver and everything running in the prefix.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
action="${1:?usage: wine-bench.sh start|stop <bench folder>}"
. "$here/wine-env.sh" "${2:?usage: wine-bench.sh start|stop <bench folder>}"

# Changing any setting below: raise the number so existing prefixes are made afresh.
stamp="kiro-bench 1 $(wine --version)"

# Font replacements: GDI+ finds a family only by a name that exists; Open Sans stands in
# for the Windows interface fonts. Graphics "x11,null": the X11 driver when a display is
# set (screenshots under Xvfb), else the null driver, so windows work with no display.
configure_prefix() {
  wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /t REG_SZ /d 'x11,null' /f
  wine reg add 'HKCU\Software\Wine\Fonts\Replacements' /v 'Segoe UI' /t REG_SZ /d 'Open Sans' /f
  wine reg add 'HKCU\Software\Wine\Fonts\Replacements' /v 'Segoe UI Semibold' /t REG_SZ /d 'Open Sans Semibold' /f
}

# The default ALSA device (Windows audio's default output) is a device that plays by the
# clock as a sound card does and counts its underruns (tools/alsa_clock_pcm). It writes
# everything it plays to $HOME/audio-out.raw, as the stream's own samples without a
# header, and its openings, starts and underruns to $HOME/audio-out.log; each opening of
# the device starts both files afresh. A program started with KIRO_BENCH_AUDIO=none in its
# environment finds no usable output instead (a card that does not exist). Written at
# every start, so existing prefixes get it too.
write_alsa_config() {
  cat > "$HOME/.asoundrc" <<EOF
pcm_type.kiro_clock { lib "$clock_plugin" }
pcm.kiro_clock { type kiro_clock  file "$HOME/audio-out.raw"  log "$HOME/audio-out.log" }
pcm.kiro_none { type hw  card 63 }
pcm.!default {
  @func refer
  name { @func concat strings [ "pcm.kiro_" { @func getenv vars [ KIRO_BENCH_AUDIO ] default "clock" } ] }
}
ctl.!default { type null }
EOF
}

# The clocked device's ALSA plug-in, built into the bench when its source is newer.
clock_source="$here/alsa_clock_pcm/clock_pcm.c"
clock_plugin="$kiro_bench/alsa/libasound_module_pcm_kiro_clock.so"
build_clock_plugin() {
  if [ ! -f "$clock_plugin" ] || [ "$clock_source" -nt "$clock_plugin" ]; then
    mkdir -p "$(dirname "$clock_plugin")"
    cc -O2 -Wall -Wextra -shared -fPIC -DPIC -o "$clock_plugin.tmp" "$clock_source" -lasound
    mv "$clock_plugin.tmp" "$clock_plugin"
  fi
}

make_prefix() {
  echo "wine-bench: making the Wine prefix in $WINEPREFIX"
  rm -rf "$WINEPREFIX" "$HOME"
  mkdir -p "$HOME"
  wineboot -i
  configure_prefix
  wineserver -w
  echo "$stamp" > "$WINEPREFIX/.kiro-bench"
}

stop_server() {
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
}

case "$action" in
  start)
    stop_server
    if [ "$(cat "$WINEPREFIX/.kiro-bench" 2>/dev/null)" != "$stamp" ]; then
      make_prefix >/dev/null 2>&1 || { echo "wine-bench: could not make the prefix" >&2; exit 1; }
    fi
    build_clock_plugin
    write_alsa_config
    # -p fails if a server of this prefix still runs, hence stop_server above.
    wineserver -p
    wine cmd /c exit </dev/null >/dev/null 2>&1
    ;;
  stop)
    stop_server
    ;;
  *)
    echo "usage: wine-bench.sh start|stop <bench folder>" >&2
    exit 2
    ;;
esac
