"""Runs the benchmark programs of scripts/bench.sh in lanes: each lane is a pair of processor
cores of its own, running one job at a time, each job in a private X display and session bus.

A job is one benchmark program with the run's filter, except for the programs that start the
real program and sit idle for minutes (SPLIT): those run one job per benchmark, so that their
idle stretches go on side by side in different lanes instead of one after the other. Every job
of a program measures its benchmarks and their baselines in the same lane at the same time as
the rest of the run; the table joins a program's jobs again (bench_table.py).

    bench_lanes.py BUILD RESULTS FILTER REPETITIONS LANES

With one lane every program runs alone, one after the other, as on quiet cores. What each job
printed goes to BUILD/bench-logs/.
"""
import os
import queue
import re
import shutil
import subprocess
import sys
import threading
import time
from pathlib import Path

# Programs whose benchmarks each take minutes of mostly idle wall time.
SPLIT = {"rure-app-bench"}
# Rough wall time of a job in seconds on two cores, so that the longest start first and the
# lanes end close together; programs not named here count as a minute.
EXPECTED = {
    "rure-app-bench": 200,
    "rure-storage-bench": 270,
    "rerud-graph-bench": 230,
    "rure-rerud-bench": 170,
    "rure-integrations-companion-bench": 120,
    "rure-commands-bench": 120,
}
# Private X displays of the lanes' jobs: one number per job, above those xvfb-run -a picks.
FIRST_DISPLAY = 500


def usable_cores():
    return sorted(os.sched_getaffinity(0))


def programs(build):
    found = []
    for path in sorted(Path(build).rglob("*-bench")):
        if path.is_file() and os.access(path, os.X_OK):
            found.append(path)
    return found


def benchmark_names(program, pattern):
    """The benchmarks of `program` that match the run's filter, each as its own exact filter."""
    listed = subprocess.run([str(program), "--benchmark_list_tests", f"--benchmark_filter={pattern}"],
                            capture_output=True, text=True, env=dict(os.environ, DISPLAY=""))
    if listed.returncode != 0:
        return None
    return [name for name in listed.stdout.split() if name]


RUN_SETTINGS = ("iterations:", "repeats:", "min_time:", "min_warmup_time:", "threads:", "real_time",
                "manual_time", "process_time")


def measured_thing(name):
    """What a benchmark measures: its family without "_Baseline" and its own arguments, so that a
    benchmark and the baseline of the same arguments share a job. A baseline without arguments
    (one for the whole family) is a job of its own beside them."""
    family, _, rest = name.partition("/")
    arguments = [part for part in rest.split("/") if part and not part.startswith(RUN_SETTINGS)]
    if family.endswith("_Baseline"):
        family = family[: -len("_Baseline")]
        if not arguments:
            return family + "_Baseline"
    return "/".join([family] + arguments)


def jobs_of(build, pattern):
    jobs = []
    for program in programs(build):
        name = program.name
        if name in SPLIT:
            names = benchmark_names(program, pattern)
            if names:
                groups = {}
                for bench in names:
                    groups.setdefault(measured_thing(bench), []).append(bench)
                for index, group in enumerate(groups.values()):
                    exact = "^(" + "|".join(re.escape(bench) for bench in group) + ")$"
                    jobs.append((name, program, exact, f"{name}.{index}", EXPECTED.get(name, 60) * len(group)))
                continue
        jobs.append((name, program, pattern, name, EXPECTED.get(name, 60)))
    # Longest first; the order of the programs otherwise.
    return sorted(jobs, key=lambda job: -job[4])


class Lanes:
    def __init__(self, results, logs, repetitions, lanes):
        self.results = Path(results)
        self.logs = Path(logs)
        self.repetitions = repetitions
        self.lanes = lanes
        self.failed = []
        self.took = []
        self.lock = threading.Lock()
        self.display = FIRST_DISPLAY

    def next_display(self):
        with self.lock:
            while Path(f"/tmp/.X{self.display}-lock").exists():
                self.display += 1
            number = self.display
            self.display += 1
            return number

    def command(self, program, pattern, out, cores):
        cmd = [str(program), f"--benchmark_filter={pattern}", f"--benchmark_repetitions={self.repetitions}",
               "--benchmark_report_aggregates_only=true", f"--benchmark_out={out}", "--benchmark_out_format=json"]
        if shutil.which("dbus-run-session"):
            cmd = ["dbus-run-session", "--"] + cmd
        # Side by side, every job needs a display of its own: programs that watch their windows
        # would otherwise see each other's.
        if shutil.which("xvfb-run") and (self.lanes > 1 or not os.environ.get("DISPLAY")):
            cmd = ["xvfb-run", "-n", str(self.next_display()), "-s", "-screen 0 1600x1000x24"] + cmd
        if cores and shutil.which("taskset"):
            cmd = ["taskset", "-c", ",".join(str(c) for c in cores)] + cmd
        return cmd

    def run(self, job, cores):
        name, program, pattern, stem, _ = job
        out = self.results / f"{stem}.json"
        log = self.logs / f"{stem}.log"
        label = name if stem == name else f"{name} {pattern}"
        print(f"bench: running {label}" + (f" on cores {','.join(map(str, cores))}" if cores else ""),
              file=sys.stderr, flush=True)
        started = time.monotonic()
        env = dict(os.environ)
        if self.lanes > 1:
            env.pop("DISPLAY", None)
        with open(log, "w") as errors:
            code = subprocess.run(self.command(program, pattern, out, cores), stdout=subprocess.DEVNULL,
                                  stderr=errors, env=env).returncode
        seconds = time.monotonic() - started
        with self.lock:
            self.took.append((label, seconds))
            if code != 0:
                self.failed.append(label)
        if code != 0:
            tail = log.read_text(errors="replace").splitlines()[-20:]
            print(f"bench: {label} failed (exit {code}); the end of what it said:", file=sys.stderr)
            for line in tail:
                print(f"  {line}", file=sys.stderr)

    def lane(self, work, cores):
        while True:
            try:
                job = work.get_nowait()
            except queue.Empty:
                return
            self.run(job, cores)


def main(build, results, pattern, repetitions, lanes):
    logs = Path(build) / "bench-logs"
    shutil.rmtree(logs, ignore_errors=True)
    logs.mkdir(parents=True)
    cores = usable_cores()
    lanes = max(1, min(int(lanes), len(cores) // 2 if len(cores) >= 2 else 1))
    work = queue.Queue()
    for job in jobs_of(build, pattern):
        work.put(job)
    runner = Lanes(results, logs, int(repetitions), lanes)
    started = time.monotonic()
    if lanes == 1:
        runner.lane(work, [])
    else:
        threads = [threading.Thread(target=runner.lane, args=(work, cores[2 * i:2 * i + 2])) for i in range(lanes)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
    total = time.monotonic() - started
    longest = sorted(runner.took, key=lambda t: -t[1])[:5]
    print(f"bench: {len(runner.took)} jobs in {lanes} lane(s), {total / 60:.1f} min in all; longest: " +
          ", ".join(f"{label} {seconds:.0f} s" for label, seconds in longest), file=sys.stderr)
    print(f"bench: what each job printed is in {logs}/", file=sys.stderr)
    return 1 if runner.failed else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:6]))
