#!/usr/bin/env python3
"""Prints one table of every benchmark figure against its goal, from the JSON files that
scripts/bench.sh writes (one <program>.json per benchmark program, beside <program>.load holding
/proc/loadavg as the program started). Exit status 1 when a goal was missed or a figure is absent.

  scripts/bench-table.py <results folder>
"""
import json
import math
import os
import statistics
import sys
from dataclasses import dataclass


@dataclass
class Figure:
    program: str  # bench/<program>.cpp
    run: str  # benchmark name without the repetition, iteration and timing suffixes
    text: str  # what the row says
    value: str  # "median" / "p95" / "mean" of the measured time, or "counter:<name>"
    op: str = ""  # "<=" or ">=", "" for a figure shown without a goal
    goal: float = 0.0
    unit: str = "ms"  # ms, us, s, or the counter's own unit (MiB, MB, %, x)


# Goals in the unit of the row. Rows without op are shown for information.
FIGURES = [
    Figure("bench_launch", "BM_LaunchToTrayItem/Login", "launch → tray item (login start)", "median", "<=", 500),
    Figure("bench_launch", "BM_LaunchToTrayItem/FirstRun", "launch → tray item (first run)", "median", "<=", 500),
    Figure("bench_launch", "BM_IdleMemoryAndCpu/Login", "at rest after a login start: resident", "counter:rss_MiB", "<=", 50, "MiB"),
    Figure("bench_launch", "BM_IdleMemoryAndCpu/Login", "at rest after a login start: CPU over 60 s", "counter:idle_cpu_percent", "<=", 0.02, "%"),
    Figure("bench_launch", "BM_IdleMemoryAndCpu/FirstRun", "at rest, first run (guide open): resident", "counter:rss_MiB", unit="MiB"),
    Figure("bench_launch", "BM_IdleMemoryAndCpu/FirstRun", "at rest, first run (guide open): CPU over 60 s", "counter:idle_cpu_percent", unit="%"),
    Figure("bench_launch", "BM_IdleMemoryAndCpu/AfterDictation", "a minute after a dictation: resident", "counter:rss_MiB", "<=", 60, "MiB"),
    Figure("bench_launch", "BM_IdleMemoryAndCpu/AfterDictation", "a minute after a dictation: CPU over 60 s", "counter:idle_cpu_percent", unit="%"),
    Figure("bench_launch", "BM_SecondLaunch", "second copy hands over and ends", "mean"),
    Figure("bench_bar_show", "BM_DoubleControlToBar", "double Control → bar's first frame, median", "median", "<=", 40),
    Figure("bench_bar_show", "BM_DoubleControlToBar", "double Control → bar's first frame, p95", "p95", "<=", 60),
    Figure("bench_bar_show", "BM_DoubleControlToBar/Cold", "double Control → bar's first frame, bar made at the first tap, median", "median", "<=", 40),
    Figure("bench_bar_show", "BM_DoubleControlToBar/Cold", "double Control → bar's first frame, bar made at the first tap, p95", "p95", "<=", 60),
    Figure("bench_dictation_road", "BM_DoubleControlToFirstAudio", "double Control → first audio buffer", "median", "<=", 100),
    Figure("bench_dictation_road", "BM_EndOfSpeechToText", "end of speech → text in a GTK field", "median", "<=", 50),
    Figure("bench_finish_first_byte", "BM_FinishToFirstByte/tail_ds:10", "finish → first byte, 1 s tail", "median", "<=", 20),
    Figure("bench_finish_first_byte", "BM_FinishToFirstByte/tail_ds:30", "finish → first byte, 3 s tail", "median", "<=", 20),
    Figure("bench_finish_first_byte", "BM_FinishToFirstByte/tail_ds:90", "finish → first byte, 9 s tail", "median", "<=", 20),
    Figure("bench_delivery", "BM_InsertGtkEntry", "probe + insert + read-back, GTK entry", "counter:median_ms", "<=", 30),
    Figure("bench_delivery", "BM_InsertGtkEntry", "probe + insert + read-back, GTK entry, p95", "counter:p95_ms"),
    Figure("bench_delivery", "BM_InsertQtLineEdit", "probe + insert + read-back, Qt line edit", "counter:median_ms", "<=", 30),
    Figure("bench_delivery", "BM_InsertQtLineEdit", "probe + insert + read-back, Qt line edit, p95", "counter:p95_ms"),
    Figure("bench_wayland", "BM_FrontWaylandApp", "Wayland: application in front from the accessibility bus (6 windows)", "counter:median_ms"),
    Figure("bench_wayland", "BM_FrontWaylandApp", "Wayland: application in front, p95", "counter:p95_ms"),
    Figure("bench_wayland", "BM_InsertWaylandGtkEntry", "Wayland: probe + insert + read-back, GTK entry", "counter:median_ms", "<=", 30),
    Figure("bench_wayland", "BM_InsertWaylandGtkEntry", "Wayland: probe + insert + read-back, GTK entry, p95", "counter:p95_ms"),
    Figure("bench_paste_look_ahead", "BM_LookAheadMainThreadStall", "paste look ahead, target answering after 200 ms: longest main-thread stall", "counter:median_ms", "<=", 20),
    Figure("bench_paste_look_ahead", "BM_LookAheadMainThreadStall", "paste look ahead, longest main-thread stall, p95", "counter:p95_ms"),
    Figure("bench_delivery", "BM_PasteUntilRead", "paste road until the target read", "counter:median_ms", "<=", 150),
    Figure("bench_delivery", "BM_SnapshotLargeImage", "clipboard snapshot, 2560×1440 image", "counter:median_ms", "<=", 150),
    Figure("bench_delivery", "BM_SnapshotLargeImage", "  of it the owner encoding its PNG (CPU)", "counter:owner_cpu_ms"),
    Figure("bench_delivery", "BM_SnapshotLargeImage", "  the owner waiting for a CPU", "counter:owner_wait_ms"),
    Figure("bench_delivery", "BM_SnapshotLargeImage", "  the rest (reader, X server, transfer)", "counter:rest_ms"),
    Figure("bench_delivery", "BM_PasteRoadLargeImage/prefetch", "paste road with a 2560×1440 image on the clipboard", "counter:median_ms", "<=", 150),
    Figure("bench_delivery", "BM_PasteRoadLargeImage/prefetch", "  the same, p95", "counter:p95_ms"),
    Figure("bench_delivery", "BM_PasteRoadLargeImage/no_prefetch", "  the same without the snapshot read ahead", "counter:median_ms"),
    Figure("bench_main_window", "BM_OpenToFirstFrame", "main window: open → first frame", "mean", "<=", 300),
    Figure("bench_main_window", "BM_PageSwitch", "main window: page switch", "mean", "<=", 50),
    Figure("bench_main_window", "BM_MemoryAfterClose", "main window opened and closed: grown", "counter:grown_MB", "<=", 10, "MB"),
    Figure("bench_permissions", "BM_PermissionsPoll", "permissions poll", "counter:median_ms", "<=", 5),
    Figure("bench_permissions", "BM_PermissionsPoll", "permissions poll, p95", "counter:p95_ms"),
    Figure("bench_diag", "BM_filterLine", "diagnostics filter, one line", "median", "<=", 20, "us"),
    Figure("bench_diag", "BM_wholeReport", "diagnostic report, whole", "median", "<=", 50),
    Figure("bench_words_sync", "BM_SyncMainThreadChanged", "vocabulary sync, both sides changed", "mean", "<=", 10),
    Figure("bench_words_sync", "BM_SyncMainThreadSettled", "vocabulary sync, settled", "mean", "<=", 10),
    Figure("bench_settings", "BM_SettingChange", "settings change, feed cached at 512 KB", "counter:full_ms"),
    Figure("bench_settings", "BM_SettingChange", "settings change, no feed cached", "counter:empty_ms"),
    Figure("bench_settings", "BM_SettingChange", "settings change, 512 KB feed against none", "counter:full_vs_empty", "<=", 1.2, "x"),
    Figure("bench_segments", "BM_SegmentAndEncodeMinute", "segmenting + encoding a minute", "counter:x_realtime", ">=", 100, "x"),
    Figure("bench_segments", "BM_CutMinute", "cutting a minute", "counter:x_realtime", unit="x"),
    Figure("bench_segments", "BM_EncodeMinute", "encoding a minute", "counter:x_realtime", unit="x"),
    Figure("bench_capture", "BM_CaptureCore48kStereo", "capture core, 48 kHz stereo", "counter:realtime", ">=", 100, "x"),
]

TIME_UNITS = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}
SUFFIXES = ("iterations:", "repeats:", "min_time:", "manual_time", "real_time", "process_time", "threads:")


def base_name(row):
    parts = row.get("run_name", row["name"]).split("/")
    return "/".join(p for p in parts if not p.startswith(SUFFIXES))


def percentile(values, p):
    """Nearest-rank percentile: the smallest value with at least p % of the values at or below it."""
    s = sorted(values)
    return s[max(0, math.ceil(p / 100 * len(s)) - 1)]


class Run:
    """One benchmark's rows: its iterations (one per repetition) and its aggregates."""

    def __init__(self):
        self.iterations = []
        self.aggregates = {}
        self.error = None

    def seconds(self, row):
        return row["real_time"] * TIME_UNITS[row.get("time_unit", "ns")]

    def time(self, what):
        """The figure in seconds and how many values it was taken from."""
        if what in self.aggregates and self.aggregates[what].get("aggregate_unit", "time") == "time":
            return self.seconds(self.aggregates[what]), self.aggregates[what].get("repetitions", 0)
        values = [self.seconds(r) for r in self.iterations]
        if not values:
            return None, 0
        if what == "p95":
            # A single row is an average over its iterations: no spread to take a p95 from.
            return (percentile(values, 95) if len(values) > 1 else None), len(values)
        if what == "median":
            return statistics.median(values), len(values)
        return statistics.fmean(values), len(values)

    def counter(self, name):
        if "median" in self.aggregates and name in self.aggregates["median"]:
            return self.aggregates["median"][name]
        values = [r[name] for r in self.iterations if name in r]
        return statistics.median(values) if values else None


def load_results(folder):
    """{program: ({base name: Run}, load text)}"""
    out = {}
    for entry in sorted(os.listdir(folder)):
        if not entry.endswith(".json"):
            continue
        program = entry[: -len(".json")]
        runs = {}
        try:
            with open(os.path.join(folder, entry), encoding="utf-8") as f:
                data = json.load(f)
        except (OSError, ValueError):
            data = {"benchmarks": []}
        for row in data.get("benchmarks", []):
            run = runs.setdefault(base_name(row), Run())
            if row.get("error_occurred"):
                run.error = row.get("error_message", "error")
            elif row.get("run_type") == "aggregate":
                run.aggregates[row.get("aggregate_name", "")] = row
            else:
                run.iterations.append(row)
        load = ""
        try:
            with open(os.path.join(folder, program + ".load"), encoding="utf-8") as f:
                load = f.read().split()[0]
        except (OSError, IndexError):
            pass
        out[program] = (runs, load)
    return out


def fmt(value, unit, exact=False):
    if value is None:
        return "—"
    digits = 3 if abs(value) < 0.1 else 2 if abs(value) < 10 else 1 if abs(value) < 1000 else 0
    text = f"{value:g}" if exact else f"{value:.{digits}f}"
    return f"{text}×" if unit == "x" else f"{text} {'µs' if unit == 'us' else unit}"


def measure(fig, run):
    """(value in the row's unit, note) or (None, reason)."""
    if run is None:
        return None, "not run"
    if run.error:
        return None, "error: " + run.error
    if fig.value.startswith("counter:"):
        name = fig.value.split(":", 1)[1]
        v = run.counter(name)
        if v is None:
            return None, "not reported"
        # Counters a benchmark computed over its own iterations say which statistic they are.
        n = run.iterations[0].get("iterations", 0) if len(run.iterations) == 1 else 0
        stat = name.split("_")[0]
        return v, (f"{stat} of {n}" if stat in ("median", "p95") and n > 1 else "")
    seconds, n = run.time(fig.value)
    if seconds is None:
        return None, "not reported"
    note = f"{fig.value} of {n}" if n > 1 else "mean" if fig.value == "mean" else ""
    return seconds / TIME_UNITS[fig.unit], note


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    folder = sys.argv[1]
    results = load_results(folder)
    rows = []
    failed = False
    covered = set()
    for fig in FIGURES:
        if fig.program not in results:
            continue  # program not run this time
        runs, load = results[fig.program]
        covered.add((fig.program, fig.run))
        value, note = measure(fig, runs.get(fig.run))
        goal = f"{'≤' if fig.op == '<=' else '≥'} {fmt(fig.goal, fig.unit, exact=True)}" if fig.op else "—"
        if not fig.op:
            met = "—" if value is not None else "no figure"
        elif value is None:
            met = "NO FIGURE"
        else:
            met = "met" if (value <= fig.goal if fig.op == "<=" else value >= fig.goal) else "MISSED"
        failed |= met in ("MISSED", "NO FIGURE")
        measured = fmt(value, fig.unit) + (f" ({note})" if note else "") if value is not None else note
        rows.append((fig.text, goal, measured, met, load))
    # Benchmarks that no row names are shown too, with their time, so that no figure goes unseen.
    for program, (runs, load) in results.items():
        for name, run in runs.items():
            if (program, name) in covered:
                continue
            fig = Figure(program, name, f"{program} {name}", "median")
            value, note = measure(fig, run)
            measured = fmt(value, "ms") + (f" ({note})" if note else "") if value is not None else note
            rows.append((fig.text, "—", measured, "—", load))
    header = ("figure", "goal", "measured", "met", "load")
    widths = [max(len(r[i]) for r in rows + [header]) for i in range(len(header))]
    line = lambda r: "  ".join(c.ljust(w) for c, w in zip(r, widths)).rstrip()
    print(line(header))
    print(line(tuple("-" * w for w in widths)))
    for r in rows:
        print(line(r))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
