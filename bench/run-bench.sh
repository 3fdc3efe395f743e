#!/usr/bin/env bash
# make bench: builds Dewlark and the benchmark programs in release mode, runs every benchmark
# side by side with its baseline, and writes the table into docs/performance.md.
#   IDLE_MINUTES   length of the idle run (default 10; 2 for a quicker look)
#   STARTUP_RUNS   measured starts of each program (default 7)
#   ROUNDS         rounds of the in-process benchmarks (default 9)
# The Windows programs run under Wine in throwaway prefixes (scripts/wine-test-run), in a private
# network namespace with only loopback, where they serve the report themselves on 127.0.0.1:80,
# and on a private Xvfb display. Every run has a deadline.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$root/build-bench
idle_minutes=${IDLE_MINUTES:-10}
startup_runs=${STARTUP_RUNS:-7}
rounds=${ROUNDS:-9}
host_repetitions=9
results=$build/bench-results

windows_path() { echo "Z:${1//\//\\}"; }

echo "bench: building (release) in $build" >&2
cmake --preset release -B "$build" -DDEWLARK_BENCH=ON -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" --target bench_programs >/dev/null
cmake -S "$root/bench/host" -B "$build/host" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build/host" >/dev/null

rm -rf "$results"
mkdir -p "$results"
i686-w64-mingw32-strip -o "$results/dewlark.exe" "$build/app/dewlark.exe"
i686-w64-mingw32-strip -o "$results/minimal_tray.exe" "$build/bench/bench_minimal_tray.exe"

# The machine's load while each part runs, every five seconds, for the table: other work on a shared
# machine weighs on both sides of a row alike, but widens the spread.
load_log=$results/load.txt
phase_file=$results/phase
echo host >"$phase_file"
(
  while :; do
    echo "$(cat "$phase_file") $(cut -d ' ' -f 1 /proc/loadavg)"
    sleep 5
  done
) >"$load_log" 2>/dev/null &
sampler=$!
trap 'kill "$sampler" 2>/dev/null || true' EXIT

echo "bench: formats and decisions on the host" >&2
"$build/host/format_bench" --benchmark_repetitions=$host_repetitions --benchmark_min_time=0.2 \
  --benchmark_out="$results/host.json" --benchmark_out_format=json >"$results/host.txt" 2>&1

run_wine() {
  local seconds=$1
  shift
  env DEWLARK_WINE_TEMPLATE="$build/wine-template" DEWLARK_TEST_NETNS=1 DEWLARK_TEST_DISPLAY=1 \
    DEWLARK_TEST_TIMEOUT="$seconds" LANG=C.UTF-8 LC_ALL=C.UTF-8 "$root/scripts/wine-test-run" "$@"
}

echo work >"$phase_file"
echo "bench: the minute's work and the tick ($rounds rounds)" >&2
run_wine 900 "$build/bench/bench_work.exe" "$(windows_path "$build/simulator/USBMeter.dll")" \
  "$rounds" 300 200000 2000 >"$results/work.txt"

echo process >"$phase_file"
echo "bench: start-up ($startup_runs runs), memory, then $idle_minutes idle minutes side by side" >&2
run_wine $((idle_minutes * 60 + startup_runs * 60 + 300)) "$build/bench/bench_process.exe" \
  "$(windows_path "$build/app/dewlark.exe")" "$(windows_path "$build/bench/bench_minimal_tray.exe")" \
  "$(windows_path "$build/simulator")" "$startup_runs" "$idle_minutes" >"$results/process.txt"
kill "$sampler" 2>/dev/null || true

command="make bench"
if [ "$idle_minutes" != 10 ]; then command="make bench IDLE_MINUTES=$idle_minutes"; fi
cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1)
machine="$(nproc) × ${cpu:-unknown CPU}, $(uname -sr), $(wine --version), $(date -u +%Y-%m-%d)"
python3 "$root/bench/make_table.py" --work "$results/work.txt" --process "$results/process.txt" \
  --host "$results/host.json" --size-program "$(stat -c %s "$results/dewlark.exe")" \
  --size-baseline "$(stat -c %s "$results/minimal_tray.exe")" --command "$command" \
  --idle-minutes "$idle_minutes" --startup-runs "$startup_runs" --rounds "$rounds" \
  --host-repetitions "$host_repetitions" --machine "$machine" --cpus "$(nproc)" --load "$load_log" \
  --keep "$root/docs/performance.md" >"$results/performance.md"
mkdir -p "$root/docs"
cp "$results/performance.md" "$root/docs/performance.md"
cat "$root/docs/performance.md"
