#!/usr/bin/env bash
# Builds a Release tree without sanitizers (build/release-bench) and runs every benchmark
# program of the `bench` target (each library's <library>-bench), then prints one table: each
# benchmark's median and, where it has a raw baseline measured in the same run, the ratio.
#
#   scripts/bench.sh [regex]      only the benchmarks whose name matches (Google Benchmark filter)
#
# Baselines. A benchmark named <Name>_Baseline is the raw baseline of <Name> in the same program
# (arguments and capture names follow as usual: BM_Search_Baseline/rare belongs to
# BM_Search/rare); a baseline without arguments (BM_ProgramIdle_Baseline) belongs to every
# argument of its family. A baseline does the same work with the raw tool alone: the sqlite3 API
# for a store read, a plain FTS5 query for a search, nlohmann::json for our JSON code, /bin/true
# started and waited for beside a whole-process run, a bare web view beside the idle program.
# The table shows <Name>'s median as a multiple of its baseline's. A last line gives the size of
# the rerud-mcp program (when the filter matches "rerud-mcp", as the default one does).
#
# Lanes. The programs run in lanes of two processor cores each, one job at a time per lane and
# each job with a display and session bus of its own; the whole-program benchmarks, which sit
# idle for minutes, run one job per benchmark so that they go on side by side. A benchmark and
# its baseline always run in the same job. With six cores (three lanes) the whole run takes
# about a quarter of an hour. RURE_BENCH_LANES=1 runs every program alone, one after the other,
# as for figures on otherwise quiet cores.
#
# RURE_BENCH_REPETITIONS (default 5) sets the repetitions behind each median (benchmarks that
# name their own, as the minute-long idle ones, keep theirs);
# RURE_BENCH_LANES (default: two cores a lane, of at most six of the cores this script may use);
# RURE_BENCH_BUILD_DIR the build folder.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup-deps.sh >/dev/null

build=${RURE_BENCH_BUILD_DIR:-build/release-bench}
repetitions=${RURE_BENCH_REPETITIONS:-5}
filter=${1:-.}
cores=$(python3 -c 'import os; print(len(os.sched_getaffinity(0)))')
lanes=${RURE_BENCH_LANES:-$(( (cores < 6 ? cores : 6) / 2 ))}
if [ "$lanes" -lt 1 ]; then lanes=1; fi

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DRURE_SANITIZE=OFF -DRURE_WERROR=OFF -DRURE_BUILD_TESTS=OFF -DRURE_BUILD_BENCH=ON >/dev/null
cmake --build "$build" --target bench rerud-mcp >&2

results=$(mktemp -d)
trap 'rm -rf "$results"' EXIT
status=0
python3 scripts/lib/bench_lanes.py "$build" "$results" "$filter" "$repetitions" "$lanes" || status=1

shopt -s nullglob
python3 scripts/lib/bench_table.py "$results"/*.json || status=1

# The size of the rerud-mcp program, which the coding agents start on every hook event and
# status-line refresh: as built and without its symbol tables (`strip`).
if echo rerud-mcp | grep -Eq -- "$filter"; then
  program="$build/app/rerud-mcp"
  stripped="$results/rerud-mcp.stripped"
  if [ -f "$program" ] && strip -o "$stripped" "$program"; then
    python3 -c 'import os, sys; built, stripped = (os.path.getsize(p) for p in sys.argv[1:]); print(f"program  rerud-mcp  {stripped / 1e6:.2f} MB stripped ({built / 1e6:.2f} MB as built)")' \
      "$program" "$stripped"
  else
    echo "program  rerud-mcp  not measured: $program missing or not strippable"
    status=1
  fi
fi
exit $status
