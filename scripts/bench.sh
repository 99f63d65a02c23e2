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
# The table shows <Name>'s median as a multiple of its baseline's.
#
# RURE_BENCH_REPETITIONS (default 5) sets the repetitions behind each median (benchmarks that
# name their own, as the minute-long idle ones, keep theirs);
# RURE_BENCH_BUILD_DIR the build folder.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/session.sh

bash scripts/setup-deps.sh >/dev/null

build=${RURE_BENCH_BUILD_DIR:-build/release-bench}
repetitions=${RURE_BENCH_REPETITIONS:-5}
filter=${1:-.}

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DRURE_SANITIZE=OFF -DRURE_WERROR=OFF -DRURE_BUILD_TESTS=OFF -DRURE_BUILD_BENCH=ON >/dev/null
cmake --build "$build" --target bench >&2

results=$(mktemp -d)
trap 'rm -rf "$results"' EXIT
status=0
while IFS= read -r program; do
  name=$(basename "$program")
  echo "bench: running $name" >&2
  if ! run_with_session "$program" --benchmark_filter="$filter" --benchmark_repetitions="$repetitions" \
      --benchmark_report_aggregates_only=true --benchmark_out="$results/$name.json" \
      --benchmark_out_format=json >/dev/null; then
    echo "bench: $name failed" >&2
    status=1
  fi
done < <(find "$build" -type f -name '*-bench' -perm -u+x | sort)

python3 scripts/lib/bench_table.py "$results"/*.json
exit $status
