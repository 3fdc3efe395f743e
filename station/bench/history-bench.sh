#!/usr/bin/env bash
# The station over years and under load, each row beside its baseline in the same run, written
# into docs/performance.md between <!-- station-history-bench --> and <!-- /station-history-bench -->:
#   - report latency while a 5-year import runs into another station beside serve, against the
#     same reports with no import;
#   - /api/stations and /metrics with 1,000 stations of 10 years each, against 1,000 of 1 day;
#   - --tokens-only ingest with a 10-year station, against a 1-year one;
#   - import: seconds per million lines, resident memory of a 10-year import against a 1-year
#     one, and the speed with the summaries against the same rows into the same schema without
#     the summary trigger (and without any trigger).
# The logs are made by station_history_log (seeded; daily and seasonal cycles, gaps, Berlin's
# clock changes) and imported with the real `dewlark-station import --timezone Europe/Berlin`.
#   history-bench.sh BUILD_FOLDER   (run by run-bench.sh: make station-bench, make bench)
# Sizes: STATION_BENCH_YEARS (10), STATION_BENCH_IMPORT_YEARS (5), STATION_BENCH_STATIONS (1000),
# STATION_BENCH_IMPORT_PROBES (1000), STATION_BENCH_ANSWERS (200), STATION_BENCH_INGEST (20000),
# STATION_BENCH_INGEST_ROUNDS (3).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "${1:?usage: history-bench.sh BUILD_FOLDER}" && pwd)
if [ "${STATION_BENCH_IN_NAMESPACE:-0}" != 1 ]; then
  export STATION_BENCH_IN_NAMESPACE=1
  exec unshare --net -- "$0" "$build"
fi
ip link set lo up

years=${STATION_BENCH_YEARS:-10}
import_years=${STATION_BENCH_IMPORT_YEARS:-5}
stations=${STATION_BENCH_STATIONS:-1000}
probes=${STATION_BENCH_IMPORT_PROBES:-1000}
answers=${STATION_BENCH_ANSWERS:-200}
ingest=${STATION_BENCH_INGEST:-20000}
rounds=${STATION_BENCH_INGEST_ROUNDS:-3}
station="$build/dewlark-station"
tool="$build/bench/station_history_bench"
work=$(mktemp -d "${TMPDIR:-/tmp}/station-history-bench.XXXXXX")
serve_pid=
import_pid=
sampler_pid=
cleanup() {
  [ -n "$serve_pid" ] && kill "$serve_pid" 2>/dev/null && wait "$serve_pid" 2>/dev/null
  [ -n "$import_pid" ] && kill "$import_pid" 2>/dev/null && wait "$import_pid" 2>/dev/null
  [ -n "$sampler_pid" ] && kill "$sampler_pid" 2>/dev/null && wait "$sampler_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
started=$(date +%s)

# The machine's one-minute load average every five seconds while this runs.
(while :; do cut -d' ' -f1 /proc/loadavg; sleep 5; done) >"$work/load" &
sampler_pid=$!

serve_start() {  # FOLDER PORT [OPTION...]: serve, waited for until it takes connections (10 s at most)
  local folder=$1 port=$2
  shift 2
  "$station" serve --data "$folder" --listen "127.0.0.1:$port" "$@" 2>>"$work/serve.log" &
  serve_pid=$!
  for _ in $(seq 100); do
    if (exec 3<>/dev/tcp/127.0.0.1/"$port") 2>/dev/null; then return 0; fi
    sleep 0.1
  done
  echo "history-bench: the station on port $port did not start" >&2
  exit 1
}
serve_stop() {
  kill "$serve_pid"
  wait "$serve_pid" 2>/dev/null || true
  serve_pid=
}
make_database() {  # FOLDER: the database as serve makes it (no other command makes one)
  serve_start "$1" 18099
  serve_stop
}
timed_import() {  # FOLDER KEY FILE NAME: writes NAME.time ("seconds KiB") and NAME.out
  /usr/bin/time -f '%e %M' -o "$work/$4.time" \
    "$station" import --data "$1" --station "$2" --timezone Europe/Berlin "$3" >"$work/$4.out" 2>"$work/$4.err"
}
field() { sed -n "s/.*$1=\([^ ]*\).*/\1/p" <<<"$2"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "?" }'; }
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
verdict() { awk -v ok="$1" 'BEGIN { print (ok ? "met" : "missed") }'; }
years_of() { if [ "$1" = 1 ]; then echo "1 year"; else echo "$1 years"; fi; }
lines_of() { wc -l <"$1" | tr -d ' '; }

# The logs, each year ending on 31 December 2025.
days_from() { echo $((($(date -ud 2026-01-01 +%s) - $(date -ud "$1-01-01" +%s)) / 86400)); }
log="$build/bench/station_history_log"
ten_made=$("$log" 1 $((2026 - years)) "$(days_from $((2026 - years)))" "$work/ten.log")
"$log" 2 2025 365 "$work/one.log" >/dev/null
"$log" 3 $((2026 - import_years)) "$(days_from $((2026 - import_years)))" "$work/five.log" >/dev/null
"$log" 4 2025 1 "$work/day.log" >/dev/null
ten_lines=$(lines_of "$work/ten.log")
one_lines=$(lines_of "$work/one.log")
five_lines=$(lines_of "$work/five.log")

# Report latency beside an import: one meter every 10 ms, first with nothing else, then while the
# import of five years runs into another station of the same data folder.
make_database "$work/beside"
import_key=$("$station" add Imported --data "$work/beside")
serve_start "$work/beside" 18090
quiet=$("$tool" probe 18090 /live "$probes")
(
  timed_import "$work/beside" "$import_key" "$work/five.log" beside-import
  echo $? >"$work/beside-import.status.new"
  mv "$work/beside-import.status.new" "$work/beside-import.status"
) &
import_pid=$!
during=$("$tool" probe-until 18090 /live "$work/beside-import.status" 1200 || true)
wait "$import_pid" || true
import_pid=
serve_stop
read -r beside_seconds _ <"$work/beside-import.time"
beside_status=$(cat "$work/beside-import.status")

# Imports: ten years and one year into stations made by add, then the ten years again into the same
# schema without the summary trigger, and without any trigger.
import_into() {  # NAME FILE [TRIGGER...]: a new data folder, a station made by add, the import; prints the key
  make_database "$work/$1"
  local key
  key=$("$station" add "$1" --data "$work/$1")
  local trigger
  for trigger in "${@:3}"; do sqlite3 "$work/$1/station.db" "DROP TRIGGER $trigger"; done
  timed_import "$work/$1" "$key" "$2" "$1"
  echo "$key"
}
ten_key=$(import_into ten "$work/ten.log")
# shellcheck disable=SC2034  # read as ${!key_var} by the ingest rows
one_key=$(import_into one "$work/one.log")
import_into ten-no-summaries "$work/ten.log" reading_summaries >/dev/null
all_triggers=$(sqlite3 "$work/ten/station.db" "SELECT name FROM sqlite_master WHERE type = 'trigger'")
# shellcheck disable=SC2086  # one trigger name a word
import_into ten-no-triggers "$work/ten.log" $all_triggers >/dev/null
read -r ten_seconds ten_kib <"$work/ten.time"
read -r one_seconds one_kib <"$work/one.time"
read -r plain_seconds _ <"$work/ten-no-summaries.time"
bare_seconds=$(cut -d' ' -f1 "$work/ten-no-triggers.time")
per_million() { awk -v s="$1" -v n="$2" 'BEGIN { printf "%.1f", s / n * 1000000 }'; }
ten_rows=$(sqlite3 "$work/ten/station.db" "SELECT count(*) FROM reading")
summary_rows=$(sqlite3 "$work/ten/station.db" "SELECT count(*) FROM summary")

# /api/stations and /metrics with many stations: the ten-year station copied by SQL (before the
# ingest below adds to it), against a one-day station copied the same way.
mkdir -p "$work/many-ten"
"$station" backup --data "$work/ten" "$work/many-ten/station.db" >/dev/null
many_ten=$("$tool" clone "$work/many-ten" "$ten_key" $((stations - 1)) 86400)
make_database "$work/many-day"
day_key=$("$station" add Day --data "$work/many-day")
timed_import "$work/many-day" "$day_key" "$work/day.log" many-day
many_day=$("$tool" clone "$work/many-day" "$day_key" $((stations - 1)) 0)
declare -A answer
for round in day ten day2 ten2; do  # each side twice, in turn; the second pass is kept
  side=${round%2}
  serve_start "$work/many-$side" 18092
  for target in /api/stations /metrics; do
    answer[$side$target]=$("$tool" answers 18092 "$target" "$answers")
  done
  serve_stop
done

# --tokens-only ingest: 50 clients reporting to the ten-year station, then to the one-year one, in turns.
: >"$work/rate-ten"
: >"$work/rate-one"
for _ in $(seq "$rounds"); do
  for side in ten one; do
    key_var=${side}_key
    serve_start "$work/$side" 18093 --tokens-only
    out=$("$build/bench/station_ingest_load" 127.0.0.1 18093 50 "$ingest" "${!key_var}" || true)
    # What the station itself answered other than 200, by its counters.
    refused=$(curl -s http://127.0.0.1:18093/metrics |
      awk '/^dewlark_station_answers_total/ && !/code="200"/ { s += $2 } END { print s + 0 }')
    serve_stop
    echo "$(field rate "$out") $(field ok "$out") $(field unconnected "$out") $refused" >>"$work/rate-$side"
  done
done
rate_ten=$(cut -d' ' -f1 "$work/rate-ten" | median)
rate_one=$(cut -d' ' -f1 "$work/rate-one" | median)
missed_of() {  # SIDE: the reports without a 200, as the clients and the station saw them
  awk -v total="$((rounds * ingest))" '{ ok += $2; u += $3; r += $4 }
    END { printf "%d of %d answered 200; of the rest, %d never connected, %d answered otherwise by the station", ok, total, u, r }' "$work/rate-$1"
}

kill "$sampler_pid"; wait "$sampler_pid" 2>/dev/null || true; sampler_pid=
load=$(awk 'NR == 1 { lo = hi = $1 } { s += $1; if ($1 < lo) lo = $1; if ($1 > hi) hi = $1 }
  END { printf "%.1f (%.1f–%.1f)", s / NR, lo, hi }' "$work/load")
elapsed=$(($(date +%s) - started))

# The verdicts.
beside_ok=$(awk -v n="$(field not_200 "$during")" -v m="$(field max_ms "$during")" -v s="$beside_status" \
  'BEGIN { print (n == 0 && m < 1000 && s == 0) }')
answers_row() {  # TARGET
  local day=${answer[day$1]} ten=${answer[ten$1]}
  local r
  r=$(ratio "$(field median_ms "$ten")" "$(field median_ms "$day")")
  echo "| \`$1\`, $stations stations of $(years_of "$years"): median, p99 | $(field median_ms "$ten") ms, $(field p99_ms "$ten") ms ($(field answered_200 "$ten") of $answers answered 200, $(field bytes "$ten") bytes) | $stations stations of 1 day: $(field median_ms "$day") ms, $(field p99_ms "$day") ms ($(field answered_200 "$day") of $answers answered 200, $(field bytes "$day") bytes) | $r (target at most 1.2): $(verdict "$(awk -v r="$r" 'BEGIN { print (r != "?" && r <= 1.2) }')") |"
}
ingest_ratio=$(ratio "$rate_ten" "$rate_one")
summary_ratio=$(ratio "$ten_seconds" "$plain_seconds")
memory_ratio=$(ratio "$ten_kib" "$one_kib")

table=$(cat <<TABLE
The station over years and under load, measured by \`make station-bench\` (station/bench/history-bench.sh) on $(nproc) cores, $(date -u +%Y-%m-%d), in ${elapsed} s; the machine's one-minute load average while it ran $load (read every 5 s).

| Benchmark | Station | Baseline | Ratio / target |
|---|---|---|---|
| Report latency, one meter every 10 ms, while an import of $(years_of "$import_years") ($five_lines lines) runs into another station beside \`serve\` | median $(field median_ms "$during") ms, p99 $(field p99_ms "$during") ms, max $(field max_ms "$during") ms ($(field answered_200 "$during") of $(field of "$during") answered 200; the import took $beside_seconds s, exit status $beside_status) | no import: median $(field median_ms "$quiet") ms, p99 $(field p99_ms "$quiet") ms, max $(field max_ms "$quiet") ms ($(field answered_200 "$quiet") of $(field of "$quiet") answered 200) | p99 $(ratio "$(field p99_ms "$during")" "$(field p99_ms "$quiet")") of no import (target every report 200, max under 1 s): $(verdict "$beside_ok") |
$(answers_row /api/stations)
$(answers_row /metrics)
| \`--tokens-only\` ingest, 50 clients, to a station of $(years_of "$years"): reports a second | $rate_ten (median of $rounds runs of $ingest; $(missed_of ten)) | a station of 1 year: $rate_one ($(missed_of one)) | $ingest_ratio (target at least 0.9): $(verdict "$(awk -v r="$ingest_ratio" 'BEGIN { print (r != "?" && r >= 0.9) }')") |
| Import of $(years_of "$years") ($ten_lines lines, $(($(stat -c %s "$work/ten.log") / 1000000)) MB): seconds per million lines | $(per_million "$ten_seconds" "$ten_lines") s ($ten_seconds s in all; $ten_rows rows, $summary_rows summary rows) | 1 year ($one_lines lines): $(per_million "$one_seconds" "$one_lines") s ($one_seconds s) | |
| Import of $(years_of "$years"): largest resident memory | $((ten_kib / 1024)) MB ($ten_kib KiB) | 1 year: $((one_kib / 1024)) MB ($one_kib KiB) | $memory_ratio of 1 year's for $(ratio "$ten_lines" "$one_lines") times the lines (target under 64 MB and flat in file size: at most 1.1 of 1 year's): $(verdict "$(awk -v k="$ten_kib" -v r="$memory_ratio" 'BEGIN { print (k < 65536 && r <= 1.1) }')") |
| Import of $(years_of "$years") with the summaries, against the same rows into the same schema without the summary trigger | $ten_seconds s | without the summary trigger: $plain_seconds s; without any trigger (no summaries, no station totals): $bare_seconds s | $summary_ratio (target at most 1.5): $(verdict "$(awk -v r="$summary_ratio" 'BEGIN { print (r != "?" && r <= 1.5) }')"); of the $ten_seconds s, the summaries (three widths, an upsert each) cost $(awk -v a="$ten_seconds" -v b="$plain_seconds" 'BEGIN { printf "%.1f", a - b }') s, the station's totals in its row $(awk -v a="$plain_seconds" -v b="$bare_seconds" 'BEGIN { printf "%.1f", a - b }') s, reading, parsing and inserting the rows $bare_seconds s |

The logs are made by station_history_log (seeded: $(field lines "$ten_made") lines for $(years_of "$years"), $(field gaps "$ten_made") gaps of $(field gap_minutes "$ten_made") minutes in all, both clock changes of each year in Berlin's local time, the repeated hour of October with readings of its own: $(field repeated_hour "$ten_made") lines in its first pass) and imported with \`dewlark-station import --timezone Europe/Berlin\`; the times and memory of an import are \`/usr/bin/time\`'s (elapsed, largest resident set). The many-station rows serve a database where one station holds the imported $(years_of "$years") and $((stations - 1)) more are copied from it by SQL (station_history_bench clone, through SQLite's C API, in one transaction with the triggers dropped and made again): the station's row with its totals, its daily summaries ($(field copied_summaries "$many_ten") summary rows copied in all, with the finer ones of the last day) and its last day of readings ($(field copied_readings "$many_ten") rows); every reading of all of them would be $(awk -v n="$ten_rows" -v s="$stations" 'BEGIN { printf "%.1f", n * s / 1e9 }') billion rows. The one-day database holds $stations whole copies of one imported day ($(field copied_readings "$many_day") readings and $(field copied_summaries "$many_day") summary rows copied). Each answer is asked $answers times after one not counted, one at a time, each side served in turn twice (the second pass kept). The ingest rows are station_ingest_load against \`serve --tokens-only\`, each report to the station's /r/TOKEN path with values of its own; both stations were made by \`add\` and filled by the imports above.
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
start, end = "<!-- station-history-bench -->", "<!-- /station-history-bench -->"
block = start + "\n" + table + "\n" + end
after = "<!-- /station-bench -->"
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
