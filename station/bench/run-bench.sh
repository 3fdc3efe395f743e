#!/usr/bin/env bash
# The station's benchmarks, side by side in one run, written into docs/performance.md between
# <!-- station-bench --> and <!-- /station-bench -->:
#   - ingest: ab (HTTP/1.0, 50 concurrent, as Dewlark speaks) against the station and against
#     nginx answering `return 200` on the same machine; ab repeats one URL, so the same load is
#     also run with every report's values its own (station_ingest_load), where each 200 is a new row;
#   - the range query (a year of minutes in 1,000 buckets) and 100 stations' last readings, against
#     the same answers by brute force in SQLite;
#   - bytes on disk per reading after a year of minutes, summaries included;
#   - report latency, one report at a time, beside 1,100 keep-alive connections held from outside
#     the allowed networks and beside 1,500 connections dripping a byte a second from one allowed
#     address, against the same station idle (station_connection_bench).
#   - the CSV export of ten years of minutes: first byte and whole time alone, resident memory with
#     four at once, and report latency during those four against the idle station (station_export_bench);
#   - then history-bench.sh's rows, and wine-bench.sh's: the Windows build under Wine beside this one.
#   run-bench.sh BUILD_FOLDER       (make station-bench; make bench calls it)
# It runs in a private network namespace of its own, so that its ports are its own.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "${1:?usage: run-bench.sh BUILD_FOLDER}" && pwd)
if [ "${STATION_BENCH_IN_NAMESPACE:-0}" != 1 ]; then
  export STATION_BENCH_IN_NAMESPACE=1
  exec unshare --net -- "$0" "$build"
fi
ip link set lo up
# An address outside the networks the station allows, and one of a network --allow opens.
outside=203.0.113.5
neighbour=198.51.100.7
ip addr add "$outside/32" dev lo
ip addr add "$neighbour/32" dev lo

requests=${STATION_BENCH_REQUESTS:-50000}
work=$(mktemp -d "${TMPDIR:-/tmp}/station-bench.XXXXXX")
station_pid=
nginx_pid=
cleanup() {
  [ -n "$station_pid" ] && kill "$station_pid" 2>/dev/null && wait "$station_pid" 2>/dev/null
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# nginx, 4 workers, answering every request with 200 and the station's own body.
mkdir -p "$work/nginx"
cat >"$work/nginx/nginx.conf" <<CONF
worker_processes 4;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 4096; }
http {
  access_log off;
  client_body_temp_path $work/nginx;
  server { listen 127.0.0.1:18081; location / { return 200 "stored\n"; } }
}
CONF
nginx -c "$work/nginx/nginx.conf" -p "$work/nginx" -g 'daemon off;' &
nginx_pid=$!
"$build/dewlark-station" serve --data "$work/data" --listen 127.0.0.1:18080 2>"$work/station.log" &
station_pid=$!
for port in 18080 18081; do
  for _ in $(seq 100); do
    if (exec 3<>/dev/tcp/127.0.0.1/$port) 2>/dev/null; then break; fi
    sleep 0.1
  done
done

ab_run() {  # URL -> "rate p99 non2xx"
  local out
  out=$(ab -q -n "$requests" -c 50 "$1" 2>&1)
  local rate p99 failed non2xx
  rate=$(sed -n 's/^Requests per second: *\([0-9.]*\).*/\1/p' <<<"$out")
  p99=$(sed -n 's/^ *99% *\([0-9]*\).*/\1/p' <<<"$out")
  failed=$(sed -n 's/^Failed requests: *\([0-9]*\).*/\1/p' <<<"$out")
  non2xx=$(sed -n 's/^Non-2xx responses: *\([0-9]*\).*/\1/p' <<<"$out")
  echo "${rate:-0} ${p99:-?} $((${failed:-0} + ${non2xx:-0}))"
}
stored_count() {
  curl -s http://127.0.0.1:18080/metrics | sed -n 's/^dewlark_station_answers_total{code="200",reason="stored"} //p'
}
commits_count() {
  curl -s http://127.0.0.1:18080/metrics | sed -n 's/^dewlark_station_commits_total //p'
}

read -r nginx_rate nginx_p99 nginx_bad < <(ab_run "http://127.0.0.1:18081/r/bench?temp=21.500000&humid=40.250000")
before=$(stored_count)
read -r ab_rate ab_p99 ab_bad < <(ab_run "http://127.0.0.1:18080/r/bench?temp=21.500000&humid=40.250000")
ab_stored=$(( $(stored_count) - before ))
nginx_load=$("$build/bench/station_ingest_load" 127.0.0.1 18081 50 "$requests" || true)
before=$(stored_count)
commits_before=$(commits_count)
station_load=$("$build/bench/station_ingest_load" 127.0.0.1 18080 50 "$requests" || true)
load_stored=$(( $(stored_count) - before ))
load_commits=$(( $(commits_count) - commits_before ))
rows=$(sqlite3 "$work/data/station.db" "SELECT count(*) FROM reading WHERE temperature <> 21500000")
kill "$station_pid"; wait "$station_pid" 2>/dev/null || true; station_pid=
kill "$nginx_pid"; wait "$nginx_pid" 2>/dev/null || true; nginx_pid=

field() { sed -n "s/.*$1=\([^ ]*\).*/\1/p" <<<"$2"; }
query=$("$build/bench/station_query_bench" "$work/query")
export_run=$("$build/bench/station_export_bench" "$build/dewlark-station" "$work/export" 18083 2>"$work/export.log")

# A station of its own for the held and dripping connections, its reports from 127.0.0.1.
"$build/dewlark-station" serve --data "$work/held" --listen 127.0.0.1:18082 --allow 198.51.100.0/24 \
  2>"$work/held.log" &
station_pid=$!
for _ in $(seq 100); do
  if (exec 3<>/dev/tcp/127.0.0.1/18082) 2>/dev/null; then break; fi
  sleep 0.1
done
probes=${STATION_BENCH_PROBES:-1000}
held=$("$build/bench/station_connection_bench" 18082 "$outside" "$neighbour" "$probes")
kill "$station_pid"; wait "$station_pid" 2>/dev/null || true; station_pid=
latency() {  # PHASE -> "median / p99 / max ms (ok of n answered 200)"
  echo "median $(field "$1_median_ms" "$held") ms, p99 $(field "$1_p99_ms" "$held") ms, max $(field "$1_max_ms" "$held") ms ($(field "$1_ok" "$held") of $(field "$1_of" "$held") answered 200)"
}
held_by() {  # PHASE -> what the load's connections met
  echo "$(field "$1_connected" "$held") connections made, $(field "$1_closed" "$held") closed by the station, $(field "$1_answers" "$held") answers read, $(field "$1_open_1s" "$held") open for 1 s or more at the end"
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "?" }'; }
table=$(cat <<TABLE
Station, measured by \`make bench\` (station/bench/run-bench.sh) on $(nproc) cores, $(date -u +%Y-%m-%d):

| Benchmark | Station | Baseline | Ratio / target |
|---|---|---|---|
| Ingest, ab -n $requests -c 50, HTTP/1.0, one URL: reports a second | $(printf %.0f "$ab_rate") (p99 ${ab_p99} ms; $ab_bad not 200; $ab_stored answered "stored") | nginx \`return 200\`: $(printf %.0f "$nginx_rate") (p99 ${nginx_p99} ms) | $(ratio "$ab_rate" "$nginx_rate") of nginx (target at least 0.8) |
| Ingest, 50 clients, every report's values its own: reports a second | $(field rate "$station_load") (median $(field median_ms "$station_load") ms, p99 $(field p99_ms "$station_load") ms; $(field ok "$station_load") of $requests answered 200, $rows new rows in $load_commits commits) | nginx: $(field rate "$nginx_load") (median $(field median_ms "$nginx_load") ms, p99 $(field p99_ms "$nginx_load") ms) | $(ratio "$(field rate "$station_load")" "$(field rate "$nginx_load")") of nginx |
| A year of minutes (525,600) in 1,000 buckets | median $(field year_query_median_ms "$query") ms, p99 $(field year_query_p99_ms "$query") ms ($(field year_buckets "$query") buckets) | brute force GROUP BY over the rows: median $(field year_brute_median_ms "$query") ms, p99 $(field year_brute_p99_ms "$query") ms | target under 10 ms |
| 100 stations' last readings (as /api/stations) | median $(field stations_median_ms "$query") ms, p99 $(field stations_p99_ms "$query") ms | brute force in SQLite: median $(field stations_brute_median_ms "$query") ms, p99 $(field stations_brute_p99_ms "$query") ms | |
| Bytes on disk per reading after a year of minutes, summaries included | $(field bytes_per_reading "$query") | | target at most 40 |
| Report latency, one at a time from 127.0.0.1, idle station | $(latency idle) | | |
| The same beside 1,100 keep-alive connections held from an address outside the allowed networks | $(latency held); the held: $(held_by held) | idle: median $(field idle_median_ms "$held") ms, max $(field idle_max_ms "$held") ms | median $(ratio "$(field held_median_ms "$held")" "$(field idle_median_ms "$held")") of idle (target at most 2, every report within 1 s) |
| The same beside 1,500 connections dripping a byte a second from one allowed address | $(latency drip); the dripping: $(held_by drip) | idle: median $(field idle_median_ms "$held") ms, max $(field idle_max_ms "$held") ms | median $(ratio "$(field drip_median_ms "$held")" "$(field idle_median_ms "$held")") of idle (target at most 2, every report within 1 s) |
| CSV export of ten years of minutes ($(field bytes "$export_run") bytes), alone: first byte, whole | $(field first_byte_ms "$export_run") ms, $(field whole_s "$export_run") s | | first byte target under 100 ms |
| Resident memory with four ten-year exports at once | $(field four_rss_mb "$export_run") MB ($(field four_whole "$export_run") exports whole meanwhile) | after three exports alone: $(field idle_rss_mb "$export_run") MB | target under 64 MB |
| Report latency during four ten-year exports, one at a time from another address | median $(field four_median_ms "$export_run") ms, p99 $(field four_p99_ms "$export_run") ms, max $(field four_max_ms "$export_run") ms ($(field four_ok "$export_run") of $(field four_of "$export_run") answered 200) | idle: median $(field idle_median_ms "$export_run") ms, p99 $(field idle_p99_ms "$export_run") ms, max $(field idle_max_ms "$export_run") ms | target every report under 100 ms |

ab repeats one URL: readings with the same values in the same second are one row, so most of its
reports commit no new row; the second row's load gives every report values of its own, so there
every 200 is a new row committed before its answer. The query rows time the station's own query
function on a warm page cache, without HTTP and JSON. The latency rows send $probes reports one
after another (5 ms apart) to a station of their own, first idle, then beside each load (started 2 s
before); the loads' clients open a connection again each second once the station closes it.
TABLE
)

doc="$root/docs/performance.md"
python3 - "$doc" "$table" <<'PY'
import sys
path, table = sys.argv[1], sys.argv[2]
try:
    text = open(path).read()
except FileNotFoundError:
    text = ""
start, end = "<!-- station-bench -->", "<!-- /station-bench -->"
block = start + "\n" + table + "\n" + end
if start in text and end in text:
    a = text.index(start)
    b = text.index(end) + len(end)
    text = text[:a] + block + text[b:]
else:
    if text and not text.endswith("\n"):
        text += "\n"
    text += "\n" + block + "\n"
open(path, "w").write(text)
PY
echo "$table"

# ---- The station over years and under load: its own rows, table and block (history-bench.sh). ----
bash "$here/history-bench.sh" "$build"

# ---- What Wine costs: the Windows build under Wine beside this build (wine-bench.sh), when it has
# been built (make station-windows); the arm64 build under qemu-user beside them when it has been
# (make station-arm64). ----
windows_exe="$root/build-station-windows/dewlark-station.exe"
if [ -f "$windows_exe" ]; then
  arm64_build=
  if [ -x "$root/build-station-arm64/dewlark-station" ]; then arm64_build="$root/build-station-arm64"; fi
  bash "$here/wine-bench.sh" "$build" "$windows_exe" ${arm64_build:+"$arm64_build"}
else
  echo "run-bench.sh: no $windows_exe (make station-windows): the Windows build's rows are left as they were" >&2
fi
