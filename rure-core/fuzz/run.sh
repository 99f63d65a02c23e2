#!/usr/bin/env bash
# Builds this library's fuzz targets with clang and libFuzzer (address and undefined-behaviour
# sanitizers) into build/fuzz-files (FUZZ_BUILD) and runs each for SECONDS (default 120) on one
# core (the first of FUZZ_CPUS), keeping its corpus in corpus/<target> there. By hand only; CI
# never runs this.
#   <library>/fuzz/run.sh [SECONDS] [TARGET...]
set -euo pipefail
HERE="${FUZZ_HERE:-$(cd "$(dirname "$0")" && pwd)}"
LIBRARY="$(basename "$(dirname "$HERE")")"
cd "$HERE/../.."
while [ ! -f scripts/run.sh ]; do cd ..; done
SECONDS_EACH=${1:-120}
shift || true
TARGETS=("$@")
if [ ${#TARGETS[@]} -eq 0 ]; then
  for f in "$HERE"/*_fuzz.cpp; do TARGETS+=("$(basename "$f" _fuzz.cpp)"); done
fi
CPUS=${FUZZ_CPUS:-2-7}
OUT=${FUZZ_BUILD:-build/fuzz-files}

cmake -S . -B "$OUT" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRURE_FUZZ=ON -DRURE_BUILD_TESTS=OFF -DRURE_BUILD_BENCH=OFF \
  -DCMAKE_C_FLAGS="-fsanitize=address,undefined,fuzzer-no-link" \
  -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined,fuzzer-no-link" >/dev/null
taskset -c "$CPUS" ninja -C "$OUT" -j3 "${TARGETS[@]/#/$LIBRARY-fuzz-}"

for t in "${TARGETS[@]}"; do
  corpus=$OUT/corpus/$t
  mkdir -p "$corpus"
  [ -d "$HERE/seeds/$t" ] && cp -n "$HERE/seeds/$t"/* "$corpus"/ 2>/dev/null || true
  echo "== $t"
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 taskset -c "${CPUS%%[-,]*}" \
    "$(find "$OUT" -type f -name "$LIBRARY-fuzz-$t" | head -n 1)" \
    -max_total_time="$SECONDS_EACH" -print_final_stats=1 -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
    -artifact_prefix="$OUT/$t-" "$corpus" 2>&1 | grep -E "^(stat::|#[0-9]+ *DONE|==[0-9]+==ERROR|SUMMARY|Done)" || true
  echo "corpus: $(ls "$corpus" | wc -l) files"
done
