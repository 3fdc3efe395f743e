#!/usr/bin/env bash
# What Wine costs the station: its Windows build under Wine beside the Linux build of the same
# commit, on this machine, with the same clients and the same data, written into
# docs/performance.md between <!-- station-wine-bench --> and <!-- /station-wine-bench -->:
#   - ingest: station_ingest_load, 50 clients, every report's values its own (each 200 a new row);
#   - a year of minutes (525,600 readings, imported from the same log) in 1,000 buckets, asked
#     over HTTP as the page asks (station_history_bench answers), and the import itself;
#   - the same for the arm64 build under qemu-user, when build-station-arm64/ holds one, as
#     information only: that is an emulator's speed, not a Raspberry Pi's.
#   wine-bench.sh BUILD_FOLDER WINDOWS_EXE [ARM64_BUILD_FOLDER]   (run by run-bench.sh)
# BUILD_FOLDER is a Linux build of the station with its benchmark tools (build-station); the
# Windows build runs through station/tests/support/wine-station, each start in a Wine prefix of its
# own copied from a template made once in BUILD_FOLDER/wine-template.
# Sizes: STATION_WINE_BENCH_INGEST (20000 reports a round), STATION_WINE_BENCH_ROUNDS (3),
# STATION_WINE_BENCH_ANSWERS (200).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
usage="usage: wine-bench.sh BUILD_FOLDER WINDOWS_EXE [ARM64_BUILD_FOLDER]"
build=$(cd "${1:?$usage}" && pwd)
exe=$(realpath "${2:?$usage}")
arm64=${3:-}
if [ -n "$arm64" ]; then arm64=$(cd "$arm64" && pwd); fi
if [ "${STATION_BENCH_IN_NAMESPACE:-0}" != 1 ]; then
  export STATION_BENCH_IN_NAMESPACE=1
  exec unshare --net -- "$0" "$build" "$exe" ${arm64:+"$arm64"}
fi
ip link set lo up

ingest=${STATION_WINE_BENCH_INGEST:-20000}
rounds=${STATION_WINE_BENCH_ROUNDS:-3}
answers=${STATION_WINE_BENCH_ANSWERS:-200}
export STATION_WINE_TEMPLATE="$build/wine-template"
tool="$build/bench/station_history_bench"
work=$(mktemp -d "${TMPDIR:-/tmp}/station-wine-bench.XXXXXX")
serve_pid=
cleanup() {
  if [ -n "$serve_pid" ]; then kill "$serve_pid" 2>/dev/null && wait "$serve_pid" 2>/dev/null; fi
  rm -rf "$work"
}
trap cleanup EXIT

# The builds compared, each a command that runs the station.
sides=(linux windows)
declare -A run_of label_of
run_of[linux]="$build/dewlark-station"
label_of[linux]="Linux build"
run_of[windows]="$root/station/tests/support/wine-station $exe"
label_of[windows]="Windows build under Wine"
if [ -n "$arm64" ] && [ -x "$arm64/dewlark-station" ]; then
  sides+=(arm64)
  run_of[arm64]="qemu-aarch64-static $arm64/dewlark-station"
  label_of[arm64]="arm64 build under qemu-user"
fi
serve_start() {  # SIDE FOLDER PORT: serve, waited for until it takes connections (60 s at most)
  # Not through station(): a function in the background is a subshell, and the signal that
  # stops serve must reach the station (for the Windows build, its launcher) itself.
  # shellcheck disable=SC2086  # the side's command is words
  ${run_of[$1]} serve --data "$2" --listen "127.0.0.1:$3" 2>>"$work/serve-$1.log" &
  serve_pid=$!
  for _ in $(seq 600); do
    if (exec 3<>/dev/tcp/127.0.0.1/"$3") 2>/dev/null; then return 0; fi
    sleep 0.1
  done
  echo "wine-bench: the $1 station on port $3 did not start" >&2
  exit 1
}
serve_stop() {
  kill "$serve_pid"
  wait "$serve_pid" 2>/dev/null || true
  serve_pid=
}
field() { sed -n "s/.*$1=\([^ ]*\).*/\1/p" <<<"$2"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "?" }'; }
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# A year of minutes, as Dewlark's log has it (seeded), imported by each build into a folder of
# its own; the import's wall time is its own row.
"$build/bench/station_history_log" 5 2025 365 "$work/year.log" >/dev/null
lines=$(wc -l <"$work/year.log" | tr -d ' ')
declare -A import_seconds
for side in "${sides[@]}"; do
  serve_start "$side" "$work/year-$side" 18070
  serve_stop
  # shellcheck disable=SC2086  # the side's command is words
  /usr/bin/time -f '%e' -o "$work/import-$side.time" ${run_of[$side]} \
    import --data "$work/year-$side" --station /year --timezone UTC "$work/year.log" \
    >"$work/import-$side.out" 2>"$work/import-$side.err"
  import_seconds[$side]=$(tail -1 "$work/import-$side.time")
done

# The year in 1,000 buckets, the range the page asks for when it shows the whole year.
query="/api/readings?station=%2Fyear&from=2025-01-01T00:00:00Z&to=2026-01-01T00:00:00Z&points=1000"
# And /healthz, which reads no database: what one exchange itself costs.
declare -A year_answer health_answer
for side in "${sides[@]}"; do
  serve_start "$side" "$work/year-$side" 18071
  year_answer[$side]=$("$tool" answers 18071 "$query" "$answers")
  health_answer[$side]=$("$tool" answers 18071 /healthz "$answers")
  serve_stop
done

# Ingest: each build in turn, each round into a new data folder; the median round is kept.
for round in $(seq "$rounds"); do
  for side in "${sides[@]}"; do
    serve_start "$side" "$work/ingest-$side-$round" 18072
    out=$("$build/bench/station_ingest_load" 127.0.0.1 18072 50 "$ingest" || true)
    serve_stop
    echo "$(field rate "$out") $(field median_ms "$out") $(field p99_ms "$out") $(field ok "$out")" >>"$work/ingest-$side"
  done
done
declare -A rate median_ms p99_ms ok
for side in "${sides[@]}"; do
  read -r rate[$side] median_ms[$side] p99_ms[$side] ok[$side] < <(sort -g "$work/ingest-$side" | awk -v n="$rounds" 'NR == int((n + 1) / 2)')
done

row_of() {  # SIDE: the side's cells, with its ratios to the Linux build's
  local side=$1 year=${year_answer[$1]} health=${health_answer[$1]}
  local linux_year=${year_answer[linux]} linux_health=${health_answer[linux]}
  echo "| ${label_of[$side]} | ${rate[$side]} reports a second (median ${median_ms[$side]} ms, p99 ${p99_ms[$side]} ms; ${ok[$side]} of $ingest answered 200) | median $(field median_ms "$year") ms, p99 $(field p99_ms "$year") ms ($(field answered_200 "$year") of $answers answered 200, $(field bytes "$year") bytes) | median $(field median_ms "$health") ms, p99 $(field p99_ms "$health") ms | ${import_seconds[$side]} s | $(ratio "${rate[$side]}" "${rate[linux]}") | $(ratio "$(field median_ms "$year")" "$(field median_ms "$linux_year")") | $(ratio "$(field median_ms "$health")" "$(field median_ms "$linux_health")") | $(ratio "${import_seconds[$side]}" "${import_seconds[linux]}") |"
}

table=$(cat <<TABLE
What Wine costs the station, measured by \`make station-bench\` (station/bench/wine-bench.sh) on $(nproc) cores, $(date -u +%Y-%m-%d): the Windows build under Wine 8 beside the Linux build of the same commit, with the same clients on the same machine.

| Build | Ingest, 50 clients, every report's values its own (median of $rounds rounds of $ingest) | A year of minutes ($lines readings) in 1,000 buckets, over HTTP ($answers answers) | \`/healthz\`, no database read ($answers answers) | Import of that year's log | Ingest rate, ratio to Linux | Year query median, ratio to Linux | \`/healthz\` median, ratio to Linux | Import time, ratio to Linux |
|---|---|---|---|---|---|---|---|---|
$(for side in "${sides[@]}"; do row_of "$side"; done)

Each build serves its own data folder, made by its own \`serve\` and filled by its own \`import --timezone UTC\` of one seeded log (station_history_log); the ingest rounds run each build in turn, each round into a new folder. The Windows build's times include Wine's: its import's time also holds the start of a new Wine prefix (about a second), which a Windows PC does not pay; and every socket call of a Wine program is a request to the prefix's one wineserver, which the \`/healthz\` column, an exchange without any database, measures by itself: the ingest rate under Wine is bounded by those exchanges, not by the store. The arm64 row, when there is one, is qemu-user's emulation of the arm64 build on this machine, information only: it says nothing of a Raspberry Pi's speed.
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
start, end = "<!-- station-wine-bench -->", "<!-- /station-wine-bench -->"
block = start + "\n" + table + "\n" + end
after = "<!-- /station-history-bench -->"
if start in text and end in text:
    a = text.index(start)
    b = text.index(end) + len(end)
    text = text[:a] + block + text[b:]
elif after in text:
    a = text.index(after) + len(after)
    text = text[:a] + "\n\n" + block + text[a:]
else:
    if text and not text.endswith("\n"):
        text += "\n"
    text += "\n" + block + "\n"
open(path, "w").write(text)
PY
echo "$table"
