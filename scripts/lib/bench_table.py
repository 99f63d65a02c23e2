"""Prints the table of scripts/bench.sh from Google Benchmark JSON files (one per program).

Each row is one benchmark: its median over the repetitions (wall-clock time, or the manual
time of a benchmark that measures its own), its counters, and for a benchmark that has a
<Name>_Baseline beside it the ratio of the two medians.
"""
import json
import sys
from pathlib import Path

BASELINE = "_Baseline"
UNITS = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}


def baseline_name(name):
    """The name of the baseline of a benchmark: _Baseline after the family name."""
    family, sep, rest = name.partition("/")
    return family + BASELINE + sep + rest


# Parts of a run name that say how it ran, not what it measured.
RUN_SETTINGS = ("iterations:", "repeats:", "min_time:", "min_warmup_time:", "threads:")
RUN_MODES = ("real_time", "manual_time", "process_time")


def baseline_of(name, names):
    """The baseline measured for a benchmark: the one with its arguments, else the family's
    baseline without arguments (run the same way), which stands for every argument of its family."""
    exact = baseline_name(name)
    if exact in names:
        return exact
    family, _, rest = name.partition("/")
    settings = [p for p in rest.split("/") if p.startswith(RUN_SETTINGS) or p in RUN_MODES]
    return "/".join([family + BASELINE] + settings)


def is_baseline(name):
    return name.partition("/")[0].endswith(BASELINE)


def format_time(seconds):
    for unit, scale in (("s", 1.0), ("ms", 1e-3), ("us", 1e-6)):
        if seconds >= scale:
            return f"{seconds / scale:.3g} {unit}"
    return f"{seconds / 1e-9:.3g} ns"


def job_index(path):
    parts = Path(path).name.split(".")
    return int(parts[1]) if len(parts) > 2 and parts[1].isdigit() else -1


def medians(path):
    """(name, seconds or None, counters text, error) per benchmark of one program, in order.

    A program none of whose benchmarks matched the filter leaves an empty file: no rows."""
    text = Path(path).read_text() if Path(path).exists() else ""
    if not text.strip():
        return []
    data = json.loads(text)
    rows = {}
    for b in data.get("benchmarks", []):
        name = b.get("run_name", b["name"])
        if b.get("error_occurred"):
            rows[name] = (name, None, "", b.get("error_message", "error"))
        elif b.get("aggregate_name") == "median" or (b.get("run_type") == "iteration" and name not in rows):
            seconds = b["real_time"] * UNITS[b.get("time_unit", "ns")]
            counters = {k: v for k, v in b.items() if k not in KNOWN_FIELDS and isinstance(v, (int, float))}
            text = " ".join(f"{k}={v:.4g}" for k, v in counters.items())
            rows[name] = (name, seconds, text, None)
    return list(rows.values())


KNOWN_FIELDS = {
    "family_index", "per_family_instance_index", "repetitions", "repetition_index", "threads",
    "iterations", "real_time", "cpu_time", "time_unit", "bytes_per_second", "items_per_second",
}


def by_program(paths):
    """The files of each program in the order given: a program run as several jobs (one per
    benchmark, bench_lanes.py) left "<program>.<n>.json" files beside "<program>.json"."""
    programs = {}
    for path in paths:
        programs.setdefault(Path(path).name.split(".")[0], []).append(path)
    return programs


def main(paths):
    table = []
    for program, files in by_program(paths).items():
        rows = [row for path in sorted(files, key=job_index) for row in medians(path)]
        by_name = {name: seconds for name, seconds, _, _ in rows}
        for name, seconds, counters, error in rows:
            ratio = ""
            if is_baseline(name):
                ratio = "(baseline)"
            elif seconds is not None and by_name.get(baseline_of(name, by_name)):
                ratio = f"{seconds / by_name[baseline_of(name, by_name)]:.2f}x"
            median = format_time(seconds) if seconds is not None else f"error: {error}"
            table.append((f"{program}  {name}", median, ratio, counters))
    if not table:
        print("bench: no benchmark ran")
        return 1
    header = ("benchmark", "median", "vs baseline", "counters")
    widths = [max(len(row[i]) for row in table + [header]) for i in range(3)]
    for row in [header] + table:
        print(f"{row[0]:<{widths[0]}}  {row[1]:>{widths[1]}}  {row[2]:>{widths[2]}}  {row[3]}".rstrip())
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
