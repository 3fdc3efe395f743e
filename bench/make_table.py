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


def pair_difference(program, baseline):
    """The median of the differences of the samples taken together: under a load that changes
    from round to round it says more than the difference of the two medians."""
    return median([p - b for p, b in zip(program, baseline)])


def median(values):
    return statistics.median(values) if values else float("nan")


class Table:
    """One table of rows, each Dewlark beside one baseline, with a line that says what the
    difference is made of."""

    def __init__(self, judged):
        self.judged = judged
        if judged:
            self.lines = ["| # | row | unit | Dewlark | baseline | ratio | target | result | the difference is made of |",
                          "|---|---|---|---|---|---|---|---|---|"]
        else:
            self.lines = ["| # | row | unit | Dewlark | baseline | ratio | the difference is made of |",
                          "|---|---|---|---|---|---|---|"]
        self.verdicts = {}

    def add(self, cells, target, result, why):
        if self.judged:
            cells += [target, result]
        cells.append(why)
        self.lines.append("| " + " | ".join(cells) + " |")

    def row(self, number, name, unit, program, baseline, digits, target=None, why=""):
        ratios = pair_ratios(program, baseline)
        result = ""
        if target is not None and ratios:
            result = "met" if median(ratios) <= target else "**missed**"
            self.verdicts[number] = self.verdicts.get(number, "met") if result == "met" else "missed"
        elif target is not None:
            self.verdicts[number] = "not measured"
        self.add([number, name, unit, spread(program, digits), spread(baseline, digits), spread(ratios, 3)],
                 "≤ %.2f" % target if target is not None else "", result, why)
        return ratios

    def growth(self, number, name, program, baseline, judged, why=""):
        result = ""
        if judged and program:
            result = "met" if max(program) <= 0 else "**missed**"
            if result != "met":
                self.verdicts[number] = "missed"
        self.add([number, name, "KiB", spread(program, 0), spread(baseline, 0), ""], "none" if judged else "",
                 result, why)

    def text(self):
        return "\n".join(self.lines)


def load_line(path, cpus):
    """The machine's one-minute load average while each part ran, sampled every few seconds."""
    phases = {}
    try:
        with open(path, encoding="utf-8") as f:
            for line in f:
                parts = line.split()
                if len(parts) == 2:
                    phases.setdefault(parts[0], []).append(float(parts[1]))
    except OSError:
        return "not recorded"
    names = [("host", "host benchmarks"), ("work", "in-process rows 1–2"), ("process", "rows 3–5")]
    said = ["%s %s" % (label, spread(phases[key], 1)) for key, label in names if key in phases]
    if not said:
        return "not recorded"
    return "%s, out of %d CPUs" % ("; ".join(said), cpus)


def kept_sections(path):
    """The sections that other benchmarks write into the same file, each between its two markers,
    as they stand in the file this run replaces."""
    try:
        with open(path, encoding="utf-8") as f:
            text = f.read()
    except OSError:
        return []
    sections = []
    for name in ("station-bench", "page-bench"):
        begin, end = "<!-- %s -->" % name, "<!-- /%s -->" % name
        at = text.find(begin)
        until = text.find(end, at + len(begin)) if at >= 0 else -1
        if at >= 0 and until >= 0:
            sections.append(text[at:until + len(end)])
    return sections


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
    return "\n".join(lines), report.get("context", {}), {name: median(values) for name, values in times.items()}


HOW = """## How each row is measured

1. **The minute's work.** `bench_work.exe` holds the real `MainDialogBox` with the stand-in meter
   library and calls `OnTimer` with the previous tick's minute made different, window hidden: two
   readings, the record appended to a log file in the temporary folder, the report sent to a
   server on 127.0.0.1:80 that the program runs on a thread of its own (in a private network
   namespace with only loopback). The baseline makes only the calls the same work cannot do
   without, with bytes of the same form and length: `GetLocalTime`, the stand-in's
   `GetTempHumidTrue` twice, `CreateFileA`/`SetFilePointer`/`WriteFile`/`CloseHandle`, and the
   report's exchange bounded as a program on one thread must bound it: `socket`, `ioctlsocket`
   to non-blocking, `connect` waited for with a `select`, one `send`, a `select` before the reply,
   `recv` to the close (waiting again with a `select` whenever nothing has come yet),
   `closesocket`. The information rows add the same work with a blocking exchange (`connect`,
   `send`, `recv` to the close, no limits). In each round the three sides take turns call by call,
   another side first at each turn, each call timed on its own, so that a burst of other work on
   the machine falls on all of them alike; a round's figure is each side's mean. The run fails
   unless the server answered every request and every log holds every record.
2. **The tick.** The same object: `OnTimer` with the minute unchanged, window hidden, against
   `GetLocalTime` alone; then with the window shown (a reading, the status text put into its
   control) against `SetDlgItemTextA` of a text of the same length alone, and against the bare
   calls of a shown tick. The window's messages are pumped between batches, outside the timing.
   Under Wine, `SetDlgItemTextA` on a shown static control paints at once, which is most of a
   shown tick.
3. **Idle.** `bench_process.exe` starts `dewlark.exe` (hidden, both outputs on, the report to its
   own loopback server) and three minimal programs side by side in one prefix:
   `bench_minimal_tray.exe meter clock winsock minute` (a hidden window, a tray icon, the meter
   library loaded and the meters listed once, the socket library started, a one-second timer
   whose ticks read the local time, and at the first tick of each minute the minute's work with
   the bare calls of row 1's baseline, its record into its own log, its report to the same
   server); `meter clock`, the same without the minute's work; and the bare
   `bench_minimal_tray.exe` (ticks that do nothing, no library). It reads their processor time
   each minute. Under Wine `GetProcessTimes` reports the caller's own times for any process, so
   the time is read from the Linux process under each program (`/proc/PID/task/*/schedstat`,
   every thread, user and kernel). The wineserver's share of a tick is not in either figure.
4. **Memory.** Working set from `GetProcessMemoryInfo`, read by the same driver in the same prefix,
   two seconds after each start-up and at both ends of the idle run. Wine reports no
   `PrivateUsage` for another process, so private bytes are the Linux process's anonymous memory,
   resident or swapped (`RssAnon` + `VmSwap`): what Wine itself counts as a process's own. After
   start-up Dewlark is measured against `bench_minimal_tray.exe meter`, after the idle run against
   the `meter clock` program that ran beside it; `meter winsock` (the socket library loaded and
   started as well) tells that library's share from Dewlark's own.
5. **Start-up.** On Wine's desktop with a taskbar, which Wine shows only while something is on it:
   with every program's window hidden, the moment the taskbar shows is the moment the shell took
   the icon. Timed from just before `CreateProcessA`, polled every millisecond. One unmeasured
   start of each program first, then the starts in turn, another program first each run.
6. **Size.** `dewlark.exe` and `bench_minimal_tray.exe` from the same release build, both linked
   statically (`-static -static-libgcc -static-libstdc++`), stripped with `i686-w64-mingw32-strip`.

The load is the machine's one-minute load average (`/proc/loadavg`), read every five seconds
while each part ran: other work on the machine weighs on both sides of a row alike, since they
run side by side, but it widens the spread.
"""


def main():
    parser = argparse.ArgumentParser()
    for name in ("--work", "--process", "--host", "--command", "--machine"):
        parser.add_argument(name, required=True)
    for name in ("--size-program", "--size-baseline", "--idle-minutes", "--startup-runs", "--rounds",
                 "--host-repetitions", "--cpus"):
        parser.add_argument(name, type=int, required=True)
    parser.add_argument("--load", default="")
    parser.add_argument("--keep", default="", help="the file this run replaces, for the sections it keeps")
    args = parser.parse_args()

    s, infos, errors = read_samples([args.work, args.process])
    if errors:
        sys.exit("bench: the run reported: " + "; ".join(errors))

    def get(key):
        return s.get(key, [])

    def us(key):
        return [v / 1e3 for v in get(key)]

    def m(key):
        return median(get(key))

    def d(program, baseline):
        return pair_difference(get(program), get(baseline))

    host, context, host_ns = host_table(args.host)
    call_us = median(get("winsock_call.select")) / 1e3
    minutes = args.idle_minutes
    image_kib = (args.size_program - args.size_baseline) / 1024.0

    # What each difference is made of, in this run's own figures.
    minute_extra = pair_difference(us("minute.program"), us("minute.baseline"))
    formats_us = (host_ns.get("LogRecord", float("nan")) + host_ns.get("ReportRequest", float("nan"))) / 1e3
    minute_why = ("%+.1f µs; both make the same platform calls. The program's own work, the record and the "
                  "request made as text, takes %.1f µs on the host (the last table); one Winsock call is %.0f µs "
                  "here, so the difference is %.1f calls' worth" % (minute_extra, formats_us, call_us,
                                                                   minute_extra / call_us))
    idle_extra = d("idle_total.program", "idle_total.baseline_work")
    idle_why = ("%+.1f ms over %d minutes, %+.1f µs a tick; both did their minutes' work (Dewlark %s, the baseline "
                "%s), so this is what Dewlark's own code adds to the ticks and the minutes"
                % (idle_extra, minutes, idle_extra * 1e3 / (minutes * 60), infos.get("idle_work", "n/a"),
                   infos.get("idle_work_baseline", "n/a")))
    minute_work = d("idle_total.baseline_work", "idle_total.baseline_meter_clock")
    clock_why = ("%+.1f ms: the minutes' work, which this baseline does not do, costs row 3's baseline %+.1f ms "
                 "over it (%.2f ms a minute); the rest, %+.1f ms, is row 3's difference"
                 % (d("idle_total.program", "idle_total.baseline_meter_clock"), minute_work, minute_work / minutes,
                    d("idle_total.program", "idle_total.baseline_meter_clock") - minute_work))

    def memory_why(key, end):
        side = "baseline_meter_clock" if end else "baseline_meter"
        prefix = "memory_idle_end_" if end else "memory_startup_"
        extra = d(prefix + key + ".program", prefix + key + "." + side)
        sockets = m("memory_startup_%s.baseline_meter_winsock" % key) - m("memory_startup_%s.baseline_meter" % key)
        rest = extra - sockets - image_kib
        return ("%+.0f KiB: the socket library started %+.0f KiB (the `meter winsock` program), Dewlark's larger "
                "image %+.0f KiB (its file; Wine reads a MinGW image's sections into memory of the process's own), "
                "the rest %+.0f KiB Dewlark's own objects (its dialog and controls, its heap; not split further)"
                % (extra, sockets, image_kib, rest))

    t = Table(judged=True)
    minute = t.row("1", "the minute's work: two readings, log append, report on loopback; baseline the same "
                   "calls, the report bounded", "µs", us("minute.program"), us("minute.baseline"), 1, 1.10,
                   minute_why)
    idle = t.row("3", "idle: processor time over the %d minutes, hidden; baseline the meter listed, the local "
                      "time read each tick, the minute's work with its bare calls" % minutes, "ms",
                 get("idle_total.program"), get("idle_total.baseline_work"), 1, 1.10, idle_why)
    t.row("3a", "idle: processor time of each minute; the same baseline", "ms", get("idle_minute.program"),
          get("idle_minute.baseline_work"), 2,
          why="each minute holds one minute's work on both sides; the spread is the machine's load")
    t.row("3b", "idle: processor time over the %d minutes; baseline the meter listed, the local time read each "
                "tick, no minute's work" % minutes, "ms",
          get("idle_total.program"), get("idle_total.baseline_meter_clock"), 1, why=clock_why)
    ratios = {}
    for label, key, target in (("private bytes", "private", 1.15), ("working set", "working_set", 1.10)):
        ratios["start " + key] = t.row(
            "4", "memory after start-up: %s (each start-up run); baseline the meter listed" % label, "KiB",
            get("memory_startup_%s.program" % key), get("memory_startup_%s.baseline_meter" % key), 0, target,
            memory_why(key, False))
        ratios["end " + key] = t.row(
            "4", "memory after the idle run: %s; baseline the meter listed, the clock read" % label, "KiB",
            get("memory_idle_end_%s.program" % key), get("memory_idle_end_%s.baseline_meter_clock" % key), 0,
            target, memory_why(key, True))
        t.growth("4", "growth over the idle run: %s" % label,
                 [e - b for e, b in zip(get("memory_idle_end_%s.program" % key),
                                        get("memory_idle_start_%s.program" % key))],
                 [e - b for e, b in zip(get("memory_idle_end_%s.baseline_meter_clock" % key),
                                        get("memory_idle_start_%s.baseline_meter_clock" % key))],
                 key == "private",
                 "the end of the idle run less its start" + ("" if key == "private" else
                                                              "; not judged: Wine's paging moves it"))

    f = Table(judged=False)
    blocking_extra = pair_difference(us("minute.baseline"), us("minute.blocking"))
    f.row("1", "the minute's work; baseline the same calls with a blocking exchange", "µs",
          us("minute.program"), us("minute.blocking"), 1,
          why="%+.1f µs; the bounded exchange's own calls (`ioctlsocket`, a `select` for the connect, one before "
              "the reply) cost %+.1f µs of it in this run, %.1f calls' worth"
              % (pair_difference(us("minute.program"), us("minute.blocking")), blocking_extra,
                 blocking_extra / call_us))
    f.row("2a", "tick, hidden, minute unchanged; baseline `GetLocalTime` alone", "ns",
          get("tick_hidden.program"), get("tick_hidden.baseline"), 0,
          why="%+.0f ns; the tick's decision takes %.1f ns on the host, less than the spread of the pairs"
              % (d("tick_hidden.program", "tick_hidden.baseline"), host_ns.get("TickPlanDecision", float("nan"))))
    f.row("2a′", "the same tick as the timer gives it, first in its second; baseline the first `GetLocalTime` "
                 "of a second", "ns", get("tick_hidden_second.program"), get("tick_hidden_second.baseline"), 0,
          why="the first `GetLocalTime` of a second works the time zone out again under Wine: %.0f ns against "
              "%.0f ns for the next" % (m("tick_hidden_second.baseline"), m("tick_hidden.baseline")))
    f.row("2b", "tick, shown (a reading, the status text); baseline `SetDlgItemTextA` alone", "ns",
          get("tick_shown.program"), get("tick_shown.baseline"), 0,
          why="%+.0f ns: the stand-in's reading, and the status text made (%.0f ns on the host)"
              % (d("tick_shown.program", "tick_shown.baseline"), host_ns.get("StatusText", float("nan"))))
    f.row("2c", "the same shown tick; baseline its bare calls (`GetLocalTime`, reading, `SetDlgItemTextA`)", "ns",
          get("tick_shown.program"), get("tick_shown.bare"), 0,
          why="%+.0f ns: the status text made and the spread of the pairs; the control's painting dominates both"
              % (d("tick_shown.program", "tick_shown.bare")))
    f.row("3", "idle: processor time over the %d minutes; baseline the bare minimal program" % minutes, "ms",
          get("idle_total.program"), get("idle_total.baseline"), 1,
          why="%+.1f ms: the meter listed, the local time read each tick and the minute's work cost row 3's "
              "baseline %+.1f ms over this one; the rest is row 3's difference"
              % (d("idle_total.program", "idle_total.baseline"),
                 m("idle_total.baseline_work") - m("idle_total.baseline")))
    f.row("3a", "idle: processor time of each minute; the same baseline", "ms", get("idle_minute.program"),
          get("idle_minute.baseline"), 2)
    for label, key in (("private bytes", "private"), ("working set", "working_set")):
        f.row("4", "memory after start-up: %s; baseline the bare minimal program" % label, "KiB",
              get("memory_startup_%s.program" % key), get("memory_startup_%s.baseline" % key), 0,
              why="%+.0f KiB: the meter library and what it imports (oleaut32, under Wine ole32, rpcrt4, combase) "
                  "%+.0f KiB; the rest is row 4's difference"
                  % (m("memory_startup_%s.program" % key) - m("memory_startup_%s.baseline" % key),
                     m("memory_startup_%s.baseline_meter" % key) - m("memory_startup_%s.baseline" % key)))
        f.row("4", "memory after start-up: %s; baseline the meter listed and the socket library started" % label,
              "KiB", get("memory_startup_%s.program" % key), get("memory_startup_%s.baseline_meter_winsock" % key), 0,
              why="%+.0f KiB: Dewlark's own, its image and its dialog"
                  % (m("memory_startup_%s.program" % key) - m("memory_startup_%s.baseline_meter_winsock" % key)))
    for side, what in (("baseline", "the bare minimal program"), ("baseline_meter", "the meter listed"),
                       ("baseline_meter_winsock", "the meter listed, the socket library started")):
        f.row("5", "start-up: process start to the tray icon added; baseline %s" % what, "ms",
              get("startup.program"), get("startup." + side), 1,
              why="%+.1f ms" % (d("startup.program", "startup." + side)))
    f.row("6", "size of the stripped release exe; baseline the bare minimal program", "bytes", [args.size_program],
          [args.size_baseline], 0, why="%+d bytes: Dewlark's code with the C++ library it links statically"
                                       % (args.size_program - args.size_baseline))

    names = {"1": "the minute's work (≤ 1.10)", "3": "idle (≤ 1.10)",
             "4": "memory (private bytes ≤ 1.15, working set ≤ 1.10, no growth of the private bytes)"}
    figures = {"1": "%.3f" % median(minute), "3": "%.3f" % median(idle),
               "4": "private bytes %.3f after start-up and %.3f after the idle run, working set %.3f and %.3f"
                    % (median(ratios["start private"]), median(ratios["end private"]),
                       median(ratios["start working_set"]), median(ratios["end working_set"]))}
    reasons = {
        "1": {"met": "the program makes the calls of a bounded exchange and no more; what it adds is its text",
              "missed": "the program's calls are those of the baseline; the difference (%s) is more than its "
                        "text costs, so it is the spread of a loaded machine or work not found yet" % minute_why},
        "3": {"met": "Dewlark's idle minutes cost within the target of what their unavoidable work costs done "
                     "with bare calls (%s)" % idle_why,
              "missed": idle_why},
        "4": {"met": "the difference is the socket library, Dewlark's larger image and its own objects (the "
                     "rows above)",
              "missed": memory_why("private" if median(ratios["start private"]) > 1.15 or
                                   median(ratios["end private"]) > 1.15 else "working_set", False)},
    }
    targets = []
    for number in ("1", "3", "4"):
        verdict = t.verdicts.get(number, "not measured")
        targets.append("- Row %s, %s: **%s**, %s: %s." % (number, names[number], verdict, figures[number],
                                                           reasons[number].get(verdict, "no figures")))

    out = ["# Performance", "",
           "Generated by `%s` (bench/run-bench.sh, which writes this file; not edited by hand). The idle run "
           "lasted %d minutes%s. Each row was measured side by side in the same run with its baseline, a "
           "program built only for this (bench/) or the bare platform calls. Each figure is the median with the "
           "smallest and largest sample in brackets; each ratio (Dewlark / baseline, lower is better) is the "
           "median of the ratios of the samples taken together."
           % (args.command, minutes, "" if minutes == 10 else " (a quicker look than the ten minutes of the "
                                                                "full run)"),
           "",
           "Machine: %s. Rounds: %d in-process, %d measured starts of each program, %d host repetitions."
           % (args.machine, args.rounds, args.startup_runs, args.host_repetitions),
           "",
           "Load while it ran (one-minute load average): %s." % load_line(args.load, args.cpus),
           "",
           "## Against the work that cannot be done without", "",
           "Each target row's baseline does the work that Dewlark's task makes unavoidable, and nothing else: "
           "the minute's calls with the report's exchange bounded; a tray program that loads the meter library "
           "and lists the meters once (memory), whose ticks read the local time, and which does the minute's "
           "work with those calls each minute (idle).",
           "", t.text(), "",
           "Work done during the idle run: Dewlark %s; the baseline of row 3 %s."
           % (infos.get("idle_work", "n/a"), infos.get("idle_work_baseline", "n/a")), "",
           "## Targets", ""] + targets + [
           "",
           "## Against the bare platform calls (information, no target)", "",
           "The same programs against baselines that do less than Dewlark must: a blocking exchange, a tray "
           "program without the meter library, ticks that do nothing. One Winsock call on this machine (a "
           "`select` on a connected socket, ready at once) takes %s µs: each call is a round trip to the "
           "wineserver." % spread([v / 1e3 for v in get("winsock_call.select")], 1),
           "", f.text(), "",
           "## Formats and decisions on the host (Google Benchmark)", "",
           "The files without `<windows.h>`, built for the host in release mode (bench/host), each beside one "
           "`snprintf` of the same text into a stack buffer; %s CPUs at %s MHz."
           % (context.get("num_cpus", "?"), context.get("mhz_per_cpu", "?")),
           "", host, "", HOW]
    for section in kept_sections(args.keep):
        out += [section, ""]
    sys.stdout.write("\n".join(out))


if __name__ == "__main__":
    main()
