#!/usr/bin/env bash
# Starts the whole system so that a person can watch it: the built Dewlark under Wine with the
# stand-in meter, and the station on this machine, receiving its reports and showing them on its
# page at http://127.0.0.1/.
#   run-demo.sh [BUILD_DIR [STATION_BUILD_DIR]]   (default: build build-station; `make run` passes them)
# It builds nothing. The program runs on a Wine desktop with a taskbar, whose notification area
# shows its icon (click it for the menu), in a Wine prefix of its own under BUILD_DIR that keeps
# the settings from one run to the next. With DISPLAY set it appears there; without, on a private
# Xvfb, and the script says how to look at it. It returns when the program ends (its menu's Exit)
# or on Ctrl-C, and ends the station with it. Wine's messages go to BUILD_DIR/demo-wine.log, the
# station's to BUILD_DIR/demo-station.log.
#
# The station listens on 127.0.0.1:80, with a data folder of the demo's own, BUILD_DIR/demo-station,
# which its first run fills with a week of a room's days (a generated Dewlark log,
# imported with the station's import command) under a station made with its add command, with one
# example alert rule (alert add) whose state its page shows. Dewlark
# reports to that station unless its web address has been set in the demo prefix. When port 80
# is taken, the script says by whom and runs Dewlark alone.
#
# DEWLARK_SIM_CONFIG, when set, names a config file for the stand-in meter (simulator/README.md);
# without it the meter's readings drift slowly. DEWLARK_DEMO_LOCALE sets the locale (default
# ja_JP.UTF-8: the Cancel button and the About box's caption are Japanese and need code page 932).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/.." && pwd)
build=${1:-build}
case "$build" in /*) ;; *) build="$root/$build" ;; esac
station_build=${2:-build-station}
case "$station_build" in /*) ;; *) station_build="$root/$station_build" ;; esac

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
station_pid=
cleanup() {
  wineserver -k 2>/dev/null || true
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
  if [ -n "$station_pid" ]; then
    # SIGTERM: the station finishes what it has acknowledged, then ends.
    kill -TERM "$station_pid" 2>/dev/null || true
    timeout 15 tail --pid="$station_pid" -f /dev/null 2>/dev/null || kill -KILL "$station_pid" 2>/dev/null || true
    echo "run-demo: the station has ended."
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The station, unless port 80 is someone else's already.
station="$station_build/dewlark-station"
station_data="$build/demo-station"
station_address=
start_station() {
  if [ ! -x "$station" ]; then
    echo "run-demo: $station is missing (make run builds it); Dewlark runs alone."
    return
  fi
  local holder
  holder=$(ss -Hltnp 'sport = :80' 2>/dev/null | head -n 1)
  if [ -n "$holder" ]; then
    # ss names the holder as users:(("nginx",pid=812,fd=6),...): the first program and its pid.
    local who
    who=$(sed -n 's/.*users:(("\([^"]*\)",pid=\([0-9]*\).*/\1 (pid \2)/p' <<<"$holder")
    echo "run-demo: port 80 ($(awk '{print $4}' <<<"$holder")) is taken by ${who:-a program that ss cannot name};"
    echo "run-demo: the station does not start, and Dewlark runs alone."
    return
  fi
  mkdir -p "$station_data"
  "$station" serve --data "$station_data" --listen 127.0.0.1:80 2>"$build/demo-station.log" &
  station_pid=$!
  local waited=0
  until curl -fs -o /dev/null --max-time 1 http://127.0.0.1/healthz; do
    if ! kill -0 "$station_pid" 2>/dev/null || [ $waited -ge 100 ]; then
      echo "run-demo: the station did not start (see $build/demo-station.log); Dewlark runs alone."
      tail -n 5 "$build/demo-station.log" >&2 || true
      kill -KILL "$station_pid" 2>/dev/null || true
      station_pid=
      station_address=
      return
    fi
    sleep 0.1
    waited=$((waited + 1))
  done
  # Once serve has made the database, the first run makes the demo's station and a week of its
  # history; later runs keep both.
  if [ ! -s "$station_data/demo-address" ]; then
    local key
    key=$("$station" add --data "$station_data" "Stand-in meter" | tail -n 1)
    "$here/demo-history" 7 >"$work/history.csv"
    "$station" import --data "$station_data" --station "$key" --timezone UTC "$work/history.csv" \
      >"$work/import.log" 2>&1 || { cat "$work/import.log" >&2; return; }
    echo "$key" >"$station_data/demo-address"
    echo "run-demo: the station's demo data, a week of a room's days: $station_data"
  fi
  # One example alert rule, made once (a data folder from before it gets it on its next run):
  # above the stand-in meter's usual 20 to 26 °C for five minutes, so that it stays ok unless the
  # meter is told otherwise (DEWLARK_SIM_CONFIG with `values = 30,50`). A rule needs a target; this
  # one is a webhook on loopback that nothing listens on, so its notifications fail and are
  # retried (the station's log says so), while its state shows on the station's page.
  if [ ! -e "$station_data/demo-rule" ]; then
    if "$station" alert add --data "$station_data" "$(cat "$station_data/demo-address")" temperature above 27 \
      --for 5m --clear 26 --name "Too warm" --webhook http://127.0.0.1:9/ --plain >"$work/rule.log" 2>&1; then
      touch "$station_data/demo-rule"
    else
      cat "$work/rule.log" >&2
    fi
  fi
  station_address="127.0.0.1$(cat "$station_data/demo-address")"
  echo "run-demo: the station is running; its page: http://127.0.0.1/"
}
start_station

# Dewlark reports to the station, unless the user has given it an address of their own (an
# empty one included: that switches the report off).
settings_key='HKCU\Software\Quorvale Laboratories\dewlark'
if [ -n "$station_address" ]; then
  if set_address=$(wine reg query "$settings_key" /v OutputHTTPURL 2>/dev/null); then
    set_address=$(tr -d '\r' <<<"$set_address" | sed -n 's/^ *OutputHTTPURL *REG_SZ *//p')
    if [ "$set_address" = "$station_address" ]; then
      echo "run-demo: Dewlark reports to $station_address once a minute"
    else
      echo "run-demo: Dewlark keeps the web address set in its settings (${set_address:-none: no report});"
      echo "run-demo: the station's report address is $station_address"
    fi
  else
    wine reg add "$settings_key" /v OutputHTTPURL /t REG_SZ /d "$station_address" /f >/dev/null 2>&1
    echo "run-demo: Dewlark reports to $station_address once a minute"
  fi
fi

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
