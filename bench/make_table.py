#!/usr/bin/env python3
"""Turns the raw figures of one `make bench` run into docs/performance.md.

The Windows programs print "sample KEY VALUE" lines, KEY being ROW.SIDE. The samples of the sides
of a row were taken together (in the same round, start-up run or minute), so a row's ratio is the
median of the ratios of its pairs. Every figure is a median with the smallest and the largest
sample beside it.
"""

import argparse
import json
import statistics
import sys


def read_samples(paths):
    samples, infos, errors = {}, {}, []
    for path in paths:
        with open(path, encoding="utf-8", errors="replace") as f:
            for line in f:
                parts = line.rstrip("\r\n").split(" ", 2)
                if parts[0] == "sample" and len(parts) == 3:
                    samples.setdefault(parts[1], []).append(float(parts[2]))
                elif parts[0] == "info" and len(parts) == 3:
                    infos[parts[1]] = parts[2]
                elif parts[0] == "error":
                    errors.append(line.strip())
    return samples, infos, errors


def spread(values, digits):
    if not values:
        return "n/a"
    fmt = "{:,.%df}" % digits
    median = fmt.format(statistics.median(values))
    if len(values) == 1:
        return median
    return "%s (%s–%s)" % (median, fmt.format(min(values)), fmt.format(max(values)))


def pair_ratios(program, baseline):
    return [p / b for p, b in zip(program, baseline) if b > 0]


def median(values):
    return statistics.median(values) if values else float("nan")


class Table:
    def __init__(self):
        self.lines = ["| # | row | unit | Dewlark | baseline | ratio | target | result |",
                      "|---|---|---|---|---|---|---|---|"]
        self.verdicts = {}

    def row(self, number, name, unit, program, baseline, digits, target=None):
        ratios = pair_ratios(program, baseline)
        result = ""
        if target is not None and ratios:
            result = "met" if median(ratios) <= target else "**missed**"
            self.verdicts[number] = self.verdicts.get(number, "met") if result == "met" else "missed"
        self.lines.append("| %s | %s | %s | %s | %s | %s | %s | %s |" % (
            number, name, unit, spread(program, digits), spread(baseline, digits), spread(ratios, 3),
            "≤ %.2f" % target if target is not None else "", result))
        return ratios

    def growth(self, number, name, program, baseline, judged):
        result = ""
        if judged and program:
            result = "met" if max(program) <= 0 else "**missed**"
            if result != "met":
                self.verdicts[number] = "missed"
        self.lines.append("| %s | %s | KiB | %s | %s | | none | %s |" % (
            number, name, spread(program, 0), spread(baseline, 0), result))

    def text(self):
        return "\n".join(self.lines)


def host_table(path):
    with open(path, encoding="utf-8") as f:
        report = json.load(f)
    times = {}
    for run in report["benchmarks"]:
        if run.get("run_type") != "iteration":
            continue
        scale = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}[run.get("time_unit", "ns")]
        times.setdefault(run["run_name"], []).append(run["real_time"] * scale)
    pairs = [("log record (the CSV line as a string)", "LogRecord", "LogRecordFloor"),
             ("status text (cut to fit its control)", "StatusText", "StatusTextFloor"),
             ("report request (address split, path encoded, request built)", "ReportRequest", "ReportRequestFloor"),
             ("tick decision (which sinks a tick feeds)", "TickPlanDecision", None)]
    lines = ["| work | Dewlark, ns | one snprintf of the same text, ns | ratio |", "|---|---|---|---|"]
    for label, name, floor in pairs:
        program = times.get(name, [])
        baseline = times.get(floor, []) if floor else []
        lines.append("| %s | %s | %s | %s |" % (label, spread(program, 1), spread(baseline, 1) if floor else "",
                                              spread(pair_ratios(program, baseline), 3) if floor else ""))
    return "\n".join(lines), report.get("context", {})


HOW = """## How each row is measured

1. **The minute's work.** `bench_work.exe` holds the real `MainDialogBox` with the stand-in meter
   library and calls `OnTimer` with the previous tick's minute made different, window hidden: two
   readings, the record appended to a log file in the temporary folder, the report sent to a
   server on 127.0.0.1:80 that the program runs on a thread of its own (in a private network
   namespace with only loopback). The baseline makes only the calls the same work cannot do
   without, with bytes of the same form and length: `GetLocalTime`, the stand-in's
   `GetTempHumidTrue` twice, `CreateFileA`/`SetFilePointer`/`WriteFile`/`CloseHandle`, and
   `socket`/`connect`/`send`/`recv` to the close/`closesocket`, blocking. Each round times a batch
   of each side, the order turned round every round; the run fails unless the server answered
   every request and both logs hold every record.
2. **The tick.** The same object: `OnTimer` with the minute unchanged, window hidden, against
   `GetLocalTime` alone; then with the window shown (a reading, the status text put into its
   control) against `SetDlgItemTextA` of a text of the same length alone, and against the bare
   calls of a shown tick. The window's messages are pumped between batches, outside the timing.
   Under Wine, `SetDlgItemTextA` on a shown static control paints at once, which is most of a
   shown tick.
3. **Idle.** `bench_process.exe` starts `dewlark.exe` (hidden, both outputs on, the report to its
   own loopback server) and `bench_minimal_tray.exe` (a hidden window, a tray icon, a one-second
   timer whose ticks do nothing) side by side in one prefix, and reads their processor time each
   minute. Under Wine `GetProcessTimes` reports the caller's own times for any process, so the time
   is read from the Linux process under each program (`/proc/PID/task/*/schedstat`, every thread,
   user and kernel). The wineserver's share of a tick is not in either figure.
4. **Memory.** Working set from `GetProcessMemoryInfo`, read by the same driver in the same prefix,
   two seconds after each start-up and at both ends of the idle run. Wine reports no
   `PrivateUsage` for another process, so private bytes are the Linux process's anonymous memory,
   resident or swapped (`RssAnon` + `VmSwap`): what Wine itself counts as a process's own.
5. **Start-up.** On Wine's desktop with a taskbar, which Wine shows only while something is on it:
   with both programs' windows hidden, the moment the taskbar shows is the moment the shell took
   the icon. Timed from just before `CreateProcessA`, polled every millisecond. One unmeasured
   start of each program first, then the starts in turn.
6. **Size.** `dewlark.exe` and `bench_minimal_tray.exe` from the same release build, both linked
   statically (`-static -static-libgcc -static-libstdc++`), stripped with `i686-w64-mingw32-strip`.
"""


def main():
    parser = argparse.ArgumentParser()
    for name in ("--work", "--process", "--host", "--command", "--machine"):
        parser.add_argument(name, required=True)
    for name in ("--size-program", "--size-baseline", "--idle-minutes", "--startup-runs", "--rounds",
                 "--host-repetitions"):
        parser.add_argument(name, type=int, required=True)
    args = parser.parse_args()

    s, infos, errors = read_samples([args.work, args.process])
    if errors:
        sys.exit("bench: the run reported: " + "; ".join(errors))

    def get(key):
        return s.get(key, [])

    def us(key):
        return [v / 1e3 for v in get(key)]

    t = Table()
    minute = t.row("1", "the minute's work: two readings, log append, report on loopback", "µs",
                   us("minute.program"), us("minute.baseline"), 1, 1.10)
    t.row("2a", "tick, hidden, minute unchanged; baseline `GetLocalTime` alone", "ns",
          get("tick_hidden.program"), get("tick_hidden.baseline"), 0)
    t.row("2a′", "the same tick as the timer gives it, first in its second; baseline the first `GetLocalTime` of a second",
          "ns", get("tick_hidden_second.program"), get("tick_hidden_second.baseline"), 0)
    t.row("2b", "tick, shown (a reading, the status text); baseline `SetDlgItemTextA` alone", "ns",
          get("tick_shown.program"), get("tick_shown.baseline"), 0)
    t.row("2c", "the same shown tick; baseline its bare calls (`GetLocalTime`, reading, `SetDlgItemTextA`)", "ns",
          get("tick_shown.program"), get("tick_shown.bare"), 0)
    idle = t.row("3", "idle: processor time over the %d minutes, hidden" % args.idle_minutes, "ms",
                 get("idle_total.program"), get("idle_total.baseline"), 1, 1.05)
    t.row("3a", "idle: processor time of each minute", "ms", get("idle_minute.program"),
          get("idle_minute.baseline"), 2)
    memory = {}
    for label, key in (("private bytes", "private"), ("working set", "working_set")):
        memory["start " + key] = t.row("4", "memory after start-up: %s (each start-up run)" % label, "KiB",
                                       get("memory_startup_%s.program" % key),
                                       get("memory_startup_%s.baseline" % key), 0, 1.2)
        memory["end " + key] = t.row("4", "memory after the idle run: %s" % label, "KiB",
                                     get("memory_idle_end_%s.program" % key),
                                     get("memory_idle_end_%s.baseline" % key), 0, 1.2)
        t.growth("4", "growth over the idle run: %s" % label,
                 [e - b for e, b in zip(get("memory_idle_end_%s.program" % key),
                                        get("memory_idle_start_%s.program" % key))],
                 [e - b for e, b in zip(get("memory_idle_end_%s.baseline" % key),
                                        get("memory_idle_start_%s.baseline" % key))],
                 key == "private")
    t.row("5", "start-up: process start to the tray icon added", "ms", get("startup.program"),
          get("startup.baseline"), 1)
    t.row("6", "size of the stripped release exe", "bytes", [args.size_program], [args.size_baseline], 0)

    f = Table()
    share = {}
    share["private"] = f.row("4", "memory after start-up: private bytes", "KiB",
                             get("memory_startup_private.program"),
                             get("memory_startup_private.baseline_meter"), 0)
    share["working_set"] = f.row("4", "memory after start-up: working set", "KiB",
                                 get("memory_startup_working_set.program"),
                                 get("memory_startup_working_set.baseline_meter"), 0)
    f.row("5", "start-up: process start to the tray icon added", "ms", get("startup.program"),
          get("startup.baseline_meter"), 1)
    share["idle"] = f.row("3", "idle: processor time over the %d minutes, hidden; baseline reads the local time "
                               "each tick" % args.idle_minutes, "ms",
                          get("idle_total.program"), get("idle_total.baseline_clock"), 1)
    f.row("3a", "idle: processor time of each minute; the same baseline", "ms", get("idle_minute.program"),
          get("idle_minute.baseline_clock"), 2)

    host, context = host_table(args.host)
    call = get("winsock_call.select")

    names = {"1": "the minute's work (≤ 1.10)", "3": "idle (≤ 1.05)", "4": "memory (≤ 1.2, no growth)"}
    targets = []
    for number in ("1", "3", "4"):
        targets.append("- Row %s, %s: **%s**." % (number, names[number], t.verdicts.get(number, "not measured")))
    targets.append("- The ratios behind them: minute %.3f, idle %.3f, memory after start-up %.3f (private) and "
                   "%.3f (working set); against the minimal programs of the next section, memory "
                   "%.3f (private) and %.3f (working set), idle %.3f."
                   % (median(minute), median(idle), median(memory["start private"]),
                      median(memory["start working_set"]), median(share["private"]), median(share["working_set"]),
                      median(share["idle"])))

    # Why a target is missed, in the figures of this run.
    extra_us = median(us("minute.program")) - median(us("minute.baseline"))
    call_us = median(call) / 1e3 if call else float("nan")
    if t.verdicts.get("1") == "missed":
        targets.append("- Row 1: the minute's work costs %.0f µs more than its bare calls, about %.1f Winsock calls at "
                     "the %.0f µs that one costs here. The report's exchange is bounded (non-blocking connect and "
                     "reads, so that a silent server cannot hold the program), and makes three calls more than the "
                     "blocking exchange: `ioctlsocket` and a `select` for the connect, and a `select` before the "
                     "reply. They are the price of the bounds; three more that an earlier run of this table showed "
                     "(a `select` before the send, a `getsockopt` after the connect, a `recv` that found nothing "
                     "yet) are gone from the program. The log append makes the same four calls as its baseline." % (extra_us, extra_us / call_us, call_us))
    if t.verdicts.get("3") == "missed":
        targets.append("- Row 3: against the minimal program whose ticks read the local time the idle ratio is %.3f. "
                     "Under Wine the first `GetLocalTime` of each second works the time zone out again (row 2a′: "
                     "%s ns, against %s ns for the next calls of the same second), and a schedule on the local "
                     "minute has to read the local time at every tick."
                     % (median(share["idle"]), spread(get("tick_hidden_second.baseline"), 0),
                        spread(get("tick_hidden.baseline"), 0)))
    if t.verdicts.get("4") == "missed":
        targets.append("- Row 4: most of the difference from the minimal program is the meter library (the stand-in, "
                     "%s) and the libraries it imports, which Dewlark cannot do without; Wine reads a MinGW image, "
                     "whose sections are not page-aligned in the file, into private memory. Against the minimal "
                     "program with the library loaded the ratios are %.3f (private) and %.3f (working set): that is "
                     "Dewlark's own share, its larger image, Winsock and the dialog with its controls. No growth "
                     "means the private bytes at the end of the idle run are those at its start."
                     % ("built with a static C++ library", median(share["private"]), median(share["working_set"])))

    out = ["# Performance", "",
           "Generated by `%s` (bench/run-bench.sh, which writes this file; not edited by hand). The idle run "
           "lasted %d minutes%s. Each row was measured side by side in the same run with its baseline, a "
           "program built only for this (bench/) or the bare platform calls. Each figure is the median with the "
           "smallest and largest sample in brackets; each ratio (Dewlark / baseline, lower is better) is the "
           "median of the ratios of the samples taken together."
           % (args.command, args.idle_minutes, "" if args.idle_minutes == 10 else " (a quicker look than the "
              "ten minutes of the full run)"),
           "",
           "Machine: %s. Rounds: %d in-process, %d measured starts of each program, %d host repetitions."
           % (args.machine, args.rounds, args.startup_runs, args.host_repetitions),
           "", t.text(), "",
           "Work that Dewlark did during the idle run: %s." % infos.get("idle_work", "n/a"), "",
           "## Targets", ""] + targets + [
           "",
           "## The program's own share", "",
           "The same rows against the minimal program started with the meter library loaded "
           "(`bench_minimal_tray.exe meter`): the library and what it imports for its BSTR identifiers "
           "(oleaut32, and under Wine ole32, rpcrt4 and combase) come with any program that reads the meter; "
           "and the idle rows against the minimal program whose ticks read the local time "
           "(`bench_minimal_tray.exe clock`), as a schedule on the local minute must each second.",
           "",
           "One Winsock call on this machine (a `select` on a connected socket, ready at once) takes "
           "%s µs: each call is a round trip to the wineserver." % spread([v / 1e3 for v in call], 1),
           "", f.text(), "",
           "## Formats and decisions on the host (Google Benchmark)", "",
           "The files without `<windows.h>`, built for the host in release mode (bench/host), each beside one "
           "`snprintf` of the same text into a stack buffer; %s CPUs at %s MHz."
           % (context.get("num_cpus", "?"), context.get("mhz_per_cpu", "?")),
           "", host, "", HOW]
    sys.stdout.write("\n".join(out))


if __name__ == "__main__":
    main()
