#!/usr/bin/env bash
# Starts the built Dewlark under Wine with the stand-in meter, so that a person can watch it:
#   run-demo.sh [BUILD_DIR]        (default: build; `make run` passes it)
# It builds nothing. The program runs on a Wine desktop with a taskbar, whose notification area
# shows its icon (click it for the menu), in a Wine prefix of its own under BUILD_DIR that keeps
# the settings from one run to the next. With DISPLAY set it appears there; without, on a private
# Xvfb, and the script says how to look at it. It returns when the program ends (its menu's Exit)
# or on Ctrl-C. Wine's messages go to BUILD_DIR/demo-wine.log.
#
# DEWLARK_SIM_CONFIG, when set, names a config file for the stand-in meter (simulator/README.md);
# without it the meter's readings drift slowly. DEWLARK_DEMO_LOCALE sets the locale (default
# ja_JP.UTF-8: the Cancel button and the About box's caption are Japanese and need code page 932).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/.." && pwd)
build=${1:-build}
case "$build" in /*) ;; *) build="$root/$build" ;; esac

program="$build/app/dewlark.exe"
meter_dir="$build/simulator"
for needed in "$program" "$meter_dir/USBMeter.dll"; do
  if [ ! -f "$needed" ]; then
    echo "run-demo: $needed is missing; build first (make run, or cmake --build --preset mingw)" >&2
    exit 1
  fi
done

export WINEPREFIX="$build/demo-prefix"
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES="mscoree,mshtml="
"$here/make-wine-prefix" "$WINEPREFIX"

work=$(mktemp -d "${TMPDIR:-/tmp}/dewlark-demo.XXXXXX")
xvfb_pid=
cleanup() {
  wineserver -k 2>/dev/null || true
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

if [ -z "${DISPLAY:-}" ]; then
  "$here/start-xvfb" "$work" >"$work/display.env"
  # shellcheck disable=SC1091
  . "$work/display.env"
  echo "run-demo: no DISPLAY, so Dewlark runs on a private Xvfb, DISPLAY=$DISPLAY. To look at it:"
  if command -v x11vnc >/dev/null 2>&1; then
    x11vnc -display "$DISPLAY" -localhost -nopw -forever -quiet -bg -o "$work/x11vnc.log" >/dev/null 2>&1
    echo "  a VNC viewer on localhost:5900 (x11vnc is serving the display)"
  fi
  echo "  a screenshot: import -display $DISPLAY -window root dewlark.png"
  echo "  a click on the tray icon at the bottom right: DISPLAY=$DISPLAY xdotool mousemove 1013 757 click 1"
  # No window manager gives Wine's desktop the keyboard there: give it once it appears.
  if command -v xdotool >/dev/null 2>&1; then
    (timeout 60 xdotool search --sync --name '^Dewlark - ' windowfocus >/dev/null 2>&1 || true) &
  fi
fi

# The stand-in is found through the usual library search: its folder goes on the program's PATH,
# never beside dewlark.exe, where it could stand in for a real meter's library.
export WINEPATH
WINEPATH=$(winepath -w "$meter_dir")
program_windows=$(winepath -w "$program")

echo "run-demo: Dewlark is running; its thermometer is in the taskbar's notification area."
echo "run-demo: click it for the menu; \"Exit\" there ends the demo."
# explorer.exe draws the desktop and its taskbar, starts the program, and ends with it.
# Wine's own messages go to a file, so that they do not cover the notes above.
LC_ALL=${DEWLARK_DEMO_LOCALE:-ja_JP.UTF-8} wine explorer "/desktop=Dewlark,1024x768" "$program_windows" \
  2>"$build/demo-wine.log"
wineserver -w
echo "run-demo: Dewlark has ended."
